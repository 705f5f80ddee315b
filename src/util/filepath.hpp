// Path helpers for the upload procedures. Paths come from the agent's machine,
// which may be Windows or POSIX, so both '/' and '\' separate elements. The
// server never touches the files themselves.
#pragma once

#include <string>
#include <string_view>

namespace util {

// VolumeNameLength is the length of a leading volume: a drive ("C:") or a UNC
// host and share ("\\host\share", either separator); 0 when there is none.
size_t VolumeNameLength(std::string_view path);

// BaseName is the last element of |path|: trailing separators and a leading
// volume are ignored; a path of only a volume and separators gives "\"; an
// empty path gives "".
std::string BaseName(std::string_view path);

// Extension is the text from the last '.' of the last element to the end
// (".png"), or "" when that element has no '.'.
std::string Extension(std::string_view path);

}  // namespace util

/*
 * Works on paths purely as text. BaseName strips trailing separators, then the volume measured by
 * VolumeNameLength, then all up to the last remaining separator, while Extension scans back from
 * the end and pays no attention to volumes.
 */
#include "util/filepath.hpp"

namespace util {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

size_t VolumeNameLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
    // UNC: two separators, a host name, one separator, a share name.
    size_t n = path.size();
    if (n < 5 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2]) ||
        path[2] == '.')
        return 0;
    // In "//server/share/a.mp4" the host ends at the separator at index 8 and the share at the one
    // at 14, so 14 is returned. The bound i + 1 < n keeps the read after ++i in range.
    for (size_t i = 3; i + 1 < n; ++i) {
        if (!isSeparator(path[i])) continue;
        ++i;
        if (isSeparator(path[i]) || path[i] == '.') return 0;
        while (i < n && !isSeparator(path[i])) ++i;
        return i;
    }
    return 0;
}

std::string BaseName(std::string_view path) {
    if (path.empty()) return {};
    while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
    path.remove_prefix(VolumeNameLength(path));
    size_t i = path.size();
    while (i > 0 && !isSeparator(path[i - 1])) --i;
    path.remove_prefix(i);
    if (path.empty()) return "\\";
    return std::string(path);
}

std::string Extension(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i) {
        char c = path[i - 1];
        if (isSeparator(c)) break;
        if (c == '.') return std::string(path.substr(i - 1));
    }
    return {};
}

}  // namespace util

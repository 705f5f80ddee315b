// File-name extension to MIME type lookup for the upload procedures' curl
// commands: the system table (/etc/mime.types) over a small built-in table.
#pragma once

#include <string>
#include <string_view>

namespace util {

// TypeByExtension looks |ext| (with its leading dot, ".png") up as written,
// then lower-cased; "" when unknown. The type is returned as the table has it.
std::string TypeByExtension(std::string_view ext);

// TypeOfPath is TypeByExtension of the path's extension; "" when the path has
// no extension or the table does not know it.
std::string TypeOfPath(std::string_view path);

// LoadMimeTable replaces the table with the built-in entries overlaid by the
// file at |path| (one type and its extensions per line, '#' comments). A
// missing file leaves only the built-in entries. Used at first lookup with
// /etc/mime.types; tests may call it with another file.
void LoadMimeTable(const std::string& path);

}  // namespace util

/*
 * Looks up MIME types in a table that is not changed once published. The first lookup builds it
 * from the built-in entries and the system file, LoadMimeTable swaps in a new one, and each lookup
 * searches the snapshot it fetched without holding the lock.
 */
#include "util/mime.hpp"

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "common/text.hpp"
#include "util/filepath.hpp"

namespace util {

namespace {

// Enough for the common upload types when the system table is absent (as on
// a Windows machine or a minimal container).
const std::pair<const char*, const char*> kBuiltin[] = {
    {".pdf", "application/pdf"},  {".png", "image/png"},        {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},      {".gif", "image/gif"},        {".webp", "image/webp"},
    {".svg", "image/svg+xml"},    {".mp4", "video/mp4"},        {".mov", "video/quicktime"},
    {".json", "application/json"}, {".txt", "text/plain"},      {".csv", "text/csv"},
    {".zip", "application/zip"},
};

// A later add replaces an earlier one, which lets file entries override built-in ones. With AMR
// and then amr in the file, exact keeps both while lower[".amr"] holds the type of the second.
struct Table {
    std::unordered_map<std::string, std::string> exact;
    std::unordered_map<std::string, std::string> lower;

    void add(const std::string& ext, const std::string& type) {
        exact[ext] = type;
        lower[common::ToLowerAscii(ext)] = type;
    }
};

std::mutex tableMutex;
std::shared_ptr<const Table> table;

std::shared_ptr<const Table> buildTable(const std::string& path) {
    auto t = std::make_shared<Table>();
    for (const auto& [ext, type] : kBuiltin) t->add(ext, type);
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream fields(line);
        std::string type, ext;
        // Blank and comment-only lines have no first field and are skipped; a type without
        // extensions adds nothing.
        if (!(fields >> type)) continue;
        while (fields >> ext) t->add("." + ext, type);
    }
    return t;
}

std::shared_ptr<const Table> currentTable() {
    std::lock_guard<std::mutex> lock(tableMutex);
    // Building under the lock makes concurrent first lookups wait for one table instead of each
    // reading the file.
    if (!table) table = buildTable("/etc/mime.types");
    return table;
}

}  // namespace

void LoadMimeTable(const std::string& path) {
    // Built before locking, so lookups go on using the old table during the file read.
    auto t = buildTable(path);
    std::lock_guard<std::mutex> lock(tableMutex);
    table = std::move(t);
}

std::string TypeByExtension(std::string_view ext) {
    if (ext.empty()) return {};
    auto t = currentTable();
    if (auto it = t->exact.find(std::string(ext)); it != t->exact.end()) return it->second;
    if (auto it = t->lower.find(common::ToLowerAscii(ext)); it != t->lower.end()) return it->second;
    return {};
}

std::string TypeOfPath(std::string_view path) { return TypeByExtension(Extension(path)); }

}  // namespace util

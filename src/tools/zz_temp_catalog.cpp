// Temporary: an empty catalog until the tool framework lands.
#include "tools/catalog.hpp"

namespace tools {

const std::vector<CatalogEntry>& Catalog() {
    static const std::vector<CatalogEntry> empty;
    return empty;
}

const CatalogEntry* Find(const std::string&) { return nullptr; }

}  // namespace tools

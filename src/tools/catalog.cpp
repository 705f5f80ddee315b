#include "tools/catalog.hpp"

// Each module defines its Entry(); the ordered list declares and calls them.
#define NORVAK_TOOL(service, module) \
    namespace tools::service::module { \
    CatalogEntry Entry(); \
    }
#include "tools/registry.inc"
#undef NORVAK_TOOL

namespace tools {

const std::vector<CatalogEntry>& Catalog() {
    static const std::vector<CatalogEntry> catalog = {
#define NORVAK_TOOL(service, module) tools::service::module::Entry(),
#include "tools/registry.inc"
#undef NORVAK_TOOL
    };
    return catalog;
}

const CatalogEntry* Find(std::string_view name) {
    for (const auto& e : Catalog())
        if (e.name() == name) return &e;
    return nullptr;
}

mcp::ToolAnnotations AnnotationsFor(const ToolInfo& info) {
    mcp::ToolAnnotations a;
    a.openWorldHint = false;
    if (info.operation == "query") {
        a.readOnlyHint = true;
        return a;
    }
    a.readOnlyHint = false;
    a.destructiveHint = info.name.starts_with("delete") || info.name.starts_with("update");
    return a;
}

}  // namespace tools

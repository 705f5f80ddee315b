// The tool registry: every tool module of this build, in registration order,
// each with its own row (name, groups, backend path, method, content type).
// Adding a tool is its module plus one line in tools/registry.inc.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"

namespace tools {

// CatalogEntry is one tool module: its row, its definition (absent when
// building the definition failed at start) and its handler (empty then).
struct CatalogEntry {
    const ToolInfo* info;
    const std::optional<mcp::Tool>* tool;  // points at the module's Tool variable
    Handler handler;

    std::string_view name() const { return info->name; }
};

// MakeEntry builds a module's definition with |init| and wraps its typed
// handler; each module's Entry() is this one call.
template <Record P>
CatalogEntry MakeEntry(const ToolInfo& info, void (*init)(), const std::optional<mcp::Tool>& tool,
                       TypedToolHandler<P> handler) {
    init();
    CatalogEntry e{&info, &tool, nullptr};
    if (tool) e.handler = TypedHandler<P>(*tool, std::move(handler));
    return e;
}

// Catalog lists every tool module in registration order. The first call
// builds every definition; call it once during start-up, before serving.
const std::vector<CatalogEntry>& Catalog();

// Find returns the catalog entry named |name|, or null.
const CatalogEntry* Find(std::string_view name);

// AnnotationsFor derives the hints an agent reads from a tool's row: query
// tools are read-only; update tools whose names begin with "delete" or
// "update" are destructive, the others (register, create, post) are not;
// no tool reaches beyond the backend.
mcp::ToolAnnotations AnnotationsFor(const ToolInfo& info);

}  // namespace tools

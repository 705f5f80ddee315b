// The tool registry: every tool module of this build, in registration order,
// each with its own row (name, groups, backend path, method, content type).
// Adding a tool is its module plus one line in tools/registry.inc; the build
// lists the modules' headers from that file (tools/modules.inc).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"

namespace tools {

// CatalogEntry is one tool module: its row, its definition (absent when
// building the definition failed at start) and its handler (empty then).
struct CatalogEntry {
    const ToolInfo* info;
    std::optional<mcp::Tool> tool;
    Handler handler;

    std::string_view name() const { return info->name; }
};

// ModuleEntry builds the entry of the tool module whose row is |info| and
// whose arguments are P. A module writes only what differs; the rest is
// found beside its Params:
//   - the schema: P's fields, with P::SchemaOverrides() where P has them;
//   - the call: the module's own ToolHandler(ctx, req, params) where it has
//     one; else the backend call with the body that
//     createRequestBodyWithParams(params) builds; else, for a tool without
//     arguments, the backend call with no body.
template <Record P>
CatalogEntry ModuleEntry(const ToolInfo& info) {
    Overrides overrides;
    if constexpr (requires { P::SchemaOverrides(); }) overrides = P::SchemaOverrides();
    CatalogEntry e{&info, DefineTool<P>(overrides, info.name, info.description), nullptr};
    if (!e.tool) return e;
    TypedToolHandler<P> handler;
    if constexpr (requires(const Context& c, const mcp::CallRequest& r, const P& p) { ToolHandler(c, r, p); }) {
        handler = [](const Context& c, const mcp::CallRequest& r, const P& p) { return ToolHandler(c, r, p); };
    } else if constexpr (requires(const P& p) { createRequestBodyWithParams(p); }) {
        handler = [&info](const Context& c, const mcp::CallRequest& r, const P& p) {
            return CallBackend(c, r, info, createRequestBodyWithParams(p));
        };
    } else {
        static_assert(std::tuple_size_v<decltype(P::Fields())> == 0,
                      "a tool with arguments needs createRequestBodyWithParams or its own ToolHandler");
        handler = [&info](const Context& c, const mcp::CallRequest& r, const P&) { return CallBackend(c, r, info); };
    }
    e.handler = TypedHandler<P>(*e.tool, std::move(handler));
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

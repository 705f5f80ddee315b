// getOrderTemplateList: lists the order templates. A plain read: an empty
// GET with no arguments.
#pragma once

#include <optional>
#include <tuple>

#include "mcp/tool.hpp"
#include "tools/catalog.hpp"
#include "tools/handler.hpp"

namespace tools::sfa::getordertemplatelist {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getOrderTemplateList",
    .description = "注文テンプレートの一覧を取得する。",
    .group = "sfa",
    .operation = "query",
    .path = "/api/sfa/get-order-template-list",
    .method = "GET",
    .contentType = "text/plain",
};

// Params has no members: the schema admits only an empty object.
struct Params {
    static constexpr auto Fields() { return std::tuple{}; }
};

// Tool is the definition, set by Init; absent when building it failed.
extern std::optional<mcp::Tool> Tool;

// Init builds Tool once at start.
void Init();

// ToolHandler sends the empty GET and returns the backend's answer as text.
CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params);

// Entry binds the module into the tool registry.
CatalogEntry Entry();

}  // namespace tools::sfa::getordertemplatelist

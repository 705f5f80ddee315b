// getClientResponsibleTemplate: reads the client-responsible template (the items a
// client responsible has).
#pragma once

#include <optional>
#include <tuple>

#include "mcp/tool.hpp"
#include "tools/catalog.hpp"
#include "tools/handler.hpp"

namespace tools::crm::getclientresponsibletemplate {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getClientResponsibleTemplate",
    .description = "取引先担当者のテンプレート情報を取得する。",
    .group = "crm",
    .operation = "query",
    .path = "/api/crm/get-client-responsible-template",
    .method = "GET",
    .contentType = "text/plain",
};

// Params: the tool takes no arguments, so its schema admits no members.
struct Params {
    static constexpr auto Fields() { return std::tuple{}; }
};

// Tool is the definition, set by Init; absent when building it failed.
extern std::optional<mcp::Tool> Tool;

// Init builds Tool once at start.
void Init();

// ToolHandler reads the template with an empty body and returns the backend's
// answer as text.
CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params);

// Entry binds the module into the tool registry.
CatalogEntry Entry();

}  // namespace tools::crm::getclientresponsibletemplate

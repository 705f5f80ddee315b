// getReportTemplateList: lists the activity report templates.
#pragma once

#include <optional>

#include "mcp/tool.hpp"
#include "tools/catalog.hpp"
#include "tools/handler.hpp"

namespace tools::sfa::getreporttemplatelist {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getReportTemplateList",
    .description = "活動報告のテンプレート一覧を取得します。",
    .group = "sfa",
    .operation = "query",
    .path = "/api/sfa/get-report-template-list",
    .method = "GET",
    .contentType = "text/plain",
};

// Params: the tool takes no arguments.
struct Params {
    static constexpr auto Fields() { return std::tuple{}; }
};

// Tool is the definition, set by Init; absent when building it failed.
extern std::optional<mcp::Tool> Tool;

// Init builds Tool once at start.
void Init();

// ToolHandler sends the GET with an empty body and returns the answer as text.
CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params);

// Entry binds the module into the tool registry.
CatalogEntry Entry();

}  // namespace tools::sfa::getreporttemplatelist

// getReportTemplateList: lists the activity report templates.
#pragma once


#include "mcp/tool.hpp"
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

}  // namespace tools::sfa::getreporttemplatelist

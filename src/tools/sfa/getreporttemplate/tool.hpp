// getReportTemplate: reads one activity report template. Its ID goes into
// the query as given; the backend judges it.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"

namespace tools::sfa::getreporttemplate {

// kInfo is the tool's row: name, description, groups, backend path and
// method; a query GET has no content type.
inline constexpr ToolInfo kInfo{
    .name = "getReportTemplate",
    .description = "活動報告のテンプレート情報を取得する。",
    .group = "sfa",
    .operation = "query",
    .path = "/api/sfa/get-report-template",
    .method = "GET",
    .contentType = "",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    std::string reportTemplateID;

    static constexpr auto Fields() {
        return std::tuple{F("reportTemplateID", &Params::reportTemplateID, "レポートテンプレートID (UUID)")};
    }
};

// createQuery gives the one query value, reportTemplateID, always present
// (empty when the text is).
QueryValues createQuery(const Params& params);

// ToolHandler sends the GET and returns the answer as text.
CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params);

}  // namespace tools::sfa::getreporttemplate

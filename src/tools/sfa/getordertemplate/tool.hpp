// getOrderTemplate: reads one order template. The template ID travels in the
// query string of a GET, so this tool has no body.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"

namespace tools::sfa::getordertemplate {

// kInfo is the tool's row: name, description, groups, backend path, method and
// content type (none: a query GET has no body).
inline constexpr ToolInfo kInfo{
    .name = "getOrderTemplate",
    .description = "注文テンプレート情報を取得する。",
    .group = "sfa",
    .operation = "query",
    .path = "/api/sfa/get-order-template",
    .method = "GET",
    .contentType = "",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    std::string orderTemplateID;

    static constexpr auto Fields() {
        return std::tuple{F("orderTemplateID", &Params::orderTemplateID, "案件テンプレートID (UUID)")};
    }
};

// createQueryWithParams gives the one query value, orderTemplateID, always
// present (an empty ID is sent as an empty value).
QueryValues createQueryWithParams(const Params& params);

// ToolHandler sends the GET and returns the backend's answer as text.
CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params);

}  // namespace tools::sfa::getordertemplate

// getClientResponsibleTemplate: reads the client-responsible template (the items a
// client responsible has).
#pragma once

#include <tuple>

#include "mcp/tool.hpp"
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

}  // namespace tools::crm::getclientresponsibletemplate

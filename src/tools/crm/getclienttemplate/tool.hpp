// getClientTemplate: reads the client template (the items a client has).
#pragma once

#include <tuple>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"

namespace tools::crm::getclienttemplate {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getClientTemplate",
    .description = "取引先テンプレート情報を取得する。",
    .group = "crm",
    .operation = "query",
    .path = "/api/crm/get-client-template",
    .method = "GET",
    .contentType = "text/plain",
};

// Params: the tool takes no arguments, so its schema admits no members.
struct Params {
    static constexpr auto Fields() { return std::tuple{}; }
};

}  // namespace tools::crm::getclienttemplate

// getOrderTemplateList: lists the order templates. A plain read: an empty
// GET with no arguments.
#pragma once

#include <tuple>

#include "mcp/tool.hpp"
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

}  // namespace tools::sfa::getordertemplatelist

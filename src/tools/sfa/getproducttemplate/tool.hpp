// getProductTemplate: reads the product template (the items a product
// record carries).
#pragma once


#include "mcp/tool.hpp"
#include "tools/handler.hpp"

namespace tools::sfa::getproducttemplate {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getProductTemplate",
    .description = "商品テンプレート情報を取得する。",
    .group = "sfa",
    .operation = "query",
    .path = "/api/sfa/get-product-template",
    .method = "GET",
    .contentType = "text/plain",
};

// Params: the tool takes no arguments.
struct Params {
    static constexpr auto Fields() { return std::tuple{}; }
};

}  // namespace tools::sfa::getproducttemplate

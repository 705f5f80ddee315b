// getProductDetail: reads one product, named by its ID or by a system
// linkage; which of the two is needed is the backend's rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mcp/tool.hpp"
#include "tools/detail.hpp"
#include "tools/handler.hpp"
#include "tools/values.hpp"

namespace tools::sfa::getproductdetail {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getProductDetail",
    .description = "商品詳細を取得する。",
    .group = "sfa",
    .operation = "query",
    .path = "/api/sfa/get-product-detail",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    std::string productID;
    int64_t systemLinkageID = 0;
    std::string linkageIDValue;

    static constexpr auto Fields() {
        return std::tuple{
            F("productID", &Params::productID, OmitEmpty, "商品ID。システム連携情報とどちらかが必須 (UUID)"),
            F("systemLinkageID", &Params::systemLinkageID, OmitEmpty,
              "システム連携ID。商品IDとどちらかが必須。連携ID値とセットで必須"),
            F("linkageIDValue", &Params::linkageIDValue, OmitEmpty, "連携ID値。システム連携IDとセットで必須"),
        };
    }
};

// IDName names the record's own ID member in the body.
struct IDName {
    static constexpr std::string_view name = "productID";
};

// Req is the backend request body.
using Req = DetailReq<IDName>;

// createRequestBodyWithParams builds the backend body from |params|: empty
// texts and a linkage ID of 0 or less become null.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::getproductdetail

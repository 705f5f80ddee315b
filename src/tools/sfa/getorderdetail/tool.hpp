// getOrderDetail: reads one order, named by its ID or by a linked system's
// ID with the order's ID there. Which of the two is needed is the backend's
// rule: every combination, none included, is sent as it comes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mcp/tool.hpp"
#include "tools/detail.hpp"
#include "tools/handler.hpp"
#include "tools/values.hpp"

namespace tools::sfa::getorderdetail {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getOrderDetail",
    .description = "案件詳細を取得する。",
    .group = "sfa",
    .operation = "query",
    .path = "/api/sfa/get-order-detail",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    std::string orderID;
    int64_t systemLinkageID = 0;
    std::string linkageIDValue;

    static constexpr auto Fields() {
        return std::tuple{
            F("orderID", &Params::orderID, OmitEmpty, "案件ID。システム連携情報とどちらかが必須 (UUID)"),
            F("systemLinkageID", &Params::systemLinkageID, OmitEmpty,
              "システム連携ID。案件IDとどちらかが必須。連携ID値とセットで必須"),
            F("linkageIDValue", &Params::linkageIDValue, OmitEmpty, "連携ID値。システム連携IDとセットで必須"),
        };
    }
};

// IDName names the record's own ID member in the body.
struct IDName {
    static constexpr std::string_view name = "orderID";
};

// Req is the backend request body.
using Req = DetailReq<IDName>;

// createRequestBodyWithParams builds the backend body from |params|.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::getorderdetail

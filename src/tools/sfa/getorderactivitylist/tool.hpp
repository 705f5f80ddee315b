// getOrderActivityList: lists the activity history of one order, page by page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/values.hpp"

namespace tools::sfa::getorderactivitylist {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getOrderActivityList",
    .description = "案件に紐づく活動履歴の一覧を取得する。",
    .group = "sfa",
    .operation = "query",
    .path = "/api/sfa/get-order-activity-list",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    std::string orderID;
    std::optional<int64_t> offset;
    std::optional<int64_t> limit;

    static constexpr auto Fields() {
        return std::tuple{
            F("orderID", &Params::orderID, "案件ID (UUID)"),
            F("offset", &Params::offset, "取得開始位置。デフォルトは0"),
            F("limit", &Params::limit, "取得件数。デフォルトは10"),
        };
    }
};

// RequiredConditionsReq carries the order ID as given: an empty ID stays an
// empty text for the backend to refuse.
struct RequiredConditionsReq {
    std::string orderID;
    Pagination pagination;
    static constexpr auto Fields() {
        return std::tuple{F("orderID", &RequiredConditionsReq::orderID),
                          F("pagination", &RequiredConditionsReq::pagination)};
    }
};

struct ParamReq {
    RequiredConditionsReq requiredConditions;
    static constexpr auto Fields() { return std::tuple{F("requiredConditions", &ParamReq::requiredConditions)}; }
};

// Req is the backend request body.
struct Req {
    ParamReq param;
    static constexpr auto Fields() { return std::tuple{F("param", &Req::param)}; }
};

// createRequestBodyWithParams builds the backend body from |params|.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::getorderactivitylist

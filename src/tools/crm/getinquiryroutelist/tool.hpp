// getInquiryRouteList: lists inquiry routes, optionally within one route category.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/values.hpp"

namespace tools::crm::getinquiryroutelist {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getInquiryRouteList",
    .description = "引合経路一覧を取得する。",
    .group = "crm",
    .operation = "query",
    .path = "/api/crm/get-inquiry-route-list",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    std::optional<int64_t> offset;
    std::optional<int64_t> limit;
    std::string inquiryRouteCategoryID;

    static constexpr auto Fields() {
        return std::tuple{
            F("offset", &Params::offset, "開始位置。デフォルトは0"),
            F("limit", &Params::limit, "最大取得件数。デフォルトは10"),
            F("inquiryRouteCategoryID", &Params::inquiryRouteCategoryID, OmitEmpty, "問い合わせ経路カテゴリID (UUID)"),
        };
    }
};

struct ConditionsReq {
    Pagination pagination;
    static constexpr auto Fields() { return std::tuple{F("pagination", &ConditionsReq::pagination)}; }
};

struct OptionsReq {
    util::Nullable<std::string> inquiryRouteCategoryID;
    static constexpr auto Fields() { return std::tuple{F("inquiryRouteCategoryID", &OptionsReq::inquiryRouteCategoryID)}; }
};

struct ParamReq {
    ConditionsReq conditions;
    OptionsReq options;
    static constexpr auto Fields() {
        return std::tuple{F("conditions", &ParamReq::conditions), F("options", &ParamReq::options)};
    }
};

// Req is the backend request body.
struct Req {
    ParamReq param;
    static constexpr auto Fields() { return std::tuple{F("param", &Req::param)}; }
};

// createRequestBodyWithParams builds the backend body from |params|.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::crm::getinquiryroutelist

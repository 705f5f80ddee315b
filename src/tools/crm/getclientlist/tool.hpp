// getClientList: searches the clients.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp/tool.hpp"
#include "tools/crm/search.hpp"
#include "tools/handler.hpp"
#include "tools/values.hpp"
#include "util/parse.hpp"

namespace tools::crm::getclientlist {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getClientList",
    .description = "取引先一覧を取得する。",
    .group = "crm",
    .operation = "query",
    .path = "/api/crm/get-client-list",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    std::optional<int64_t> offset;
    std::optional<int64_t> limit;
    std::string clientName;
    List<std::string> prefectures;
    std::string address;
    List<std::string> salesPersonDepartmentIDList;
    List<std::string> salesPersonUserIDList;
    util::Date createDateFrom;
    util::Date createDateTo;
    util::Date updateDateFrom;
    util::Date updateDateTo;

    static constexpr auto Fields() {
        return std::tuple{
            F("offset", &Params::offset, "開始位置。デフォルトは0"),
            F("limit", &Params::limit, "最大取得件数(最小:1 最大:100)。デフォルトは10"),
            F("clientName", &Params::clientName, OmitEmpty, "顧客名"),
            F("prefectures", &Params::prefectures, OmitEmpty, "都道府県"),
            F("address", &Params::address, OmitEmpty, "住所"),
            F("salesPersonDepartmentIDList", &Params::salesPersonDepartmentIDList, OmitEmpty,
              "営業担当部署IDリスト (UUID)"),
            F("salesPersonUserIDList", &Params::salesPersonUserIDList, OmitEmpty, "営業担当者IDリスト (UUID)"),
            F("createDateFrom", &Params::createDateFrom, OmitEmpty, "作成日（開始）"),
            F("createDateTo", &Params::createDateTo, OmitEmpty, "作成日（終了）"),
            F("updateDateFrom", &Params::updateDateFrom, OmitEmpty, "更新日（開始）"),
            F("updateDateTo", &Params::updateDateTo, OmitEmpty, "更新日（終了）"),
        };
    }

    // SchemaOverrides are the schema overrides: Date titled "日付".
    static Overrides SchemaOverrides();
};

// SearchConditionsReq: texts and dates are always written (null when not
// given); the lists only when they hold something.
struct SearchConditionsReq {
    util::Nullable<std::string> clientName;
    List<std::string> prefectures;
    util::Nullable<std::string> address;
    List<std::string> salesPersonDepartmentIDList;
    List<std::string> salesPersonUserIDList;
    util::NullTime createDateFrom;
    util::NullTime createDateTo;
    util::NullTime updateDateFrom;
    util::NullTime updateDateTo;

    static constexpr auto Fields() {
        return std::tuple{
            F("clientName", &SearchConditionsReq::clientName),
            F("prefectures", &SearchConditionsReq::prefectures, OmitEmpty),
            F("address", &SearchConditionsReq::address),
            F("salesPersonDepartmentIDList", &SearchConditionsReq::salesPersonDepartmentIDList, OmitEmpty),
            F("salesPersonUserIDList", &SearchConditionsReq::salesPersonUserIDList, OmitEmpty),
            F("createDateFrom", &SearchConditionsReq::createDateFrom),
            F("createDateTo", &SearchConditionsReq::createDateTo),
            F("updateDateFrom", &SearchConditionsReq::updateDateFrom),
            F("updateDateTo", &SearchConditionsReq::updateDateTo),
        };
    }
};

// Req is the backend request body.
using Req = SearchReq<SearchConditionsReq>;

// createRequestBodyWithParams builds the backend body from |params|; a date
// that is not a day fails with the first such argument's message.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::crm::getclientlist

// getClientResponsibleList: searches the client responsibles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp/tool.hpp"
#include "tools/crm/search.hpp"
#include "tools/handler.hpp"
#include "tools/values.hpp"
#include "util/parse.hpp"

namespace tools::crm::getclientresponsiblelist {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getClientResponsibleList",
    .description = "取引先担当者一覧を取得する。",
    .group = "crm",
    .operation = "query",
    .path = "/api/crm/get-client-responsible-list",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    // Optional, so an absent offset stays distinct from an explicit 0 until MakePagination
    // receives both paging values.
    std::optional<int64_t> offset;
    std::optional<int64_t> limit;
    // Text filters have no separate absent state: an argument left out and an empty string both
    // arrive as "", and TextOrNull turns either into null.
    std::string clientResponsibleFamilyName;
    std::string clientResponsibleFirstName;
    // Copied unchanged into the list of the same name in SearchConditionsReq, as are the two sales
    // person lists, so the element types of both structs must stay equal.
    List<std::string> prefectures;
    std::string address;
    List<std::string> salesPersonDepartmentIDList;
    List<std::string> salesPersonUserIDList;
    // The four dates stay in their argument form here and become NullTime values only in
    // ConvertCreateUpdateDates, which can reject them. That is why building the body can fail.
    util::Date createDateFrom;
    util::Date createDateTo;
    util::Date updateDateFrom;
    util::Date updateDateTo;
    // The numbered contact filters are independent: giving tel1 alone sends tel2 as null, and
    // neither value is copied to the other.
    std::string tel1;
    std::string tel2;
    std::string mobile1;
    std::string mobile2;
    std::string email1;
    std::string email2;

    // Pairs each argument name with its member and its description. C++ cannot list the members by
    // itself, so a new member also needs an entry here, or it compiles yet stays out of the
    // schema.
    static constexpr auto Fields() {
        return std::tuple{
            F("offset", &Params::offset, "開始位置。デフォルトは0"),
            F("limit", &Params::limit, "最大取得件数(最小:1 最大:100)。デフォルトは10"),
            F("clientResponsibleFamilyName", &Params::clientResponsibleFamilyName, OmitEmpty, "顧客担当者名（姓）"),
            F("clientResponsibleFirstName", &Params::clientResponsibleFirstName, OmitEmpty, "顧客担当者名（名）"),
            F("prefectures", &Params::prefectures, OmitEmpty, "都道府県"),
            F("address", &Params::address, OmitEmpty, "住所"),
            F("salesPersonDepartmentIDList", &Params::salesPersonDepartmentIDList, OmitEmpty,
              "営業担当部署IDリスト (UUID)"),
            F("salesPersonUserIDList", &Params::salesPersonUserIDList, OmitEmpty, "営業担当者IDリスト (UUID)"),
            F("createDateFrom", &Params::createDateFrom, OmitEmpty, "作成日（開始）"),
            F("createDateTo", &Params::createDateTo, OmitEmpty, "作成日（終了）"),
            F("updateDateFrom", &Params::updateDateFrom, OmitEmpty, "更新日（開始）"),
            F("updateDateTo", &Params::updateDateTo, OmitEmpty, "更新日（終了）"),
            F("tel1", &Params::tel1, OmitEmpty, "電話番号1"),
            F("tel2", &Params::tel2, OmitEmpty, "電話番号2"),
            F("mobile1", &Params::mobile1, OmitEmpty, "携帯電話番号1"),
            F("mobile2", &Params::mobile2, OmitEmpty, "携帯電話番号2"),
            F("email1", &Params::email1, OmitEmpty, "メールアドレス1"),
            F("email2", &Params::email2, OmitEmpty, "メールアドレス2"),
        };
    }

    // SchemaOverrides are the schema overrides: Date titled "日付".
    static Overrides SchemaOverrides();
};

// SearchConditionsReq: texts and dates are always written (null when not
// given); the lists only when they hold something.
struct SearchConditionsReq {
    // Nullable rather than a plain string, so that a filter not given is written as null and not
    // as "", which would be a value of its own.
    util::Nullable<std::string> clientResponsibleFamilyName;
    util::Nullable<std::string> clientResponsibleFirstName;
    // A plain list needs no null state: when it is empty, its key is left out of the body
    // altogether.
    List<std::string> prefectures;
    util::Nullable<std::string> address;
    List<std::string> salesPersonDepartmentIDList;
    List<std::string> salesPersonUserIDList;
    // Filled only by ConvertCreateUpdateDates, which receives this struct whole along with Params;
    // the names match the four date arguments there.
    util::NullTime createDateFrom;
    util::NullTime createDateTo;
    util::NullTime updateDateFrom;
    util::NullTime updateDateTo;
    util::Nullable<std::string> tel1;
    util::Nullable<std::string> tel2;
    util::Nullable<std::string> mobile1;
    util::Nullable<std::string> mobile2;
    util::Nullable<std::string> email1;
    util::Nullable<std::string> email2;

    // Gives the body's keys and carries no descriptions, since the schema comes from Params
    // instead. OmitEmpty marks the three lists alone: with no filters given, "tel1" is still
    // written as null while "prefectures" does not appear. A filter added to this struct needs an
    // entry here and an assignment in createRequestBodyWithParams to reach the backend.
    static constexpr auto Fields() {
        return std::tuple{
            F("clientResponsibleFamilyName", &SearchConditionsReq::clientResponsibleFamilyName),
            F("clientResponsibleFirstName", &SearchConditionsReq::clientResponsibleFirstName),
            F("prefectures", &SearchConditionsReq::prefectures, OmitEmpty),
            F("address", &SearchConditionsReq::address),
            F("salesPersonDepartmentIDList", &SearchConditionsReq::salesPersonDepartmentIDList, OmitEmpty),
            F("salesPersonUserIDList", &SearchConditionsReq::salesPersonUserIDList, OmitEmpty),
            F("createDateFrom", &SearchConditionsReq::createDateFrom),
            F("createDateTo", &SearchConditionsReq::createDateTo),
            F("updateDateFrom", &SearchConditionsReq::updateDateFrom),
            F("updateDateTo", &SearchConditionsReq::updateDateTo),
            F("tel1", &SearchConditionsReq::tel1),
            F("tel2", &SearchConditionsReq::tel2),
            F("mobile1", &SearchConditionsReq::mobile1),
            F("mobile2", &SearchConditionsReq::mobile2),
            F("email1", &SearchConditionsReq::email1),
            F("email2", &SearchConditionsReq::email2),
        };
    }
};

// Req is the backend request body.
using Req = SearchReq<SearchConditionsReq>;

// createRequestBodyWithParams builds the backend body from |params|; a date
// that is not a day fails with the first such argument's message.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::crm::getclientresponsiblelist

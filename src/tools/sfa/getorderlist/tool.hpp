// getOrderList: searches the orders (sales cases) by many optional
// conditions. The backend expects every search member, so each one is always
// written, as null when the caller did not give it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/values.hpp"
#include "util/parse.hpp"

namespace tools::sfa::getorderlist {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getOrderList",
    .description = "案件一覧を検索条件に基づいて取得する。",
    .group = "sfa",
    .operation = "query",
    .path = "/api/sfa/get-order-list",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    // Paging is kept apart from the search: offset and limit go to MakePagination and end up under
    // requiredConditions, while the other arguments become search conditions.
    std::optional<int64_t> offset;
    std::optional<int64_t> limit;
    // A plain string cannot tell a missing argument from an empty one. Both arrive as empty text
    // and are written as null, so a search for an empty value cannot be expressed.
    std::string orderTemplateID;
    std::string orderName;
    // Optional rather than a plain number, so that a missing phase stays distinct from a phase of
    // 0.
    std::optional<int64_t> phase;
    // The argument is flat, but the body nests it as orderClient.clientID.
    std::string orderClientID;
    // Becomes proposalProduct.productID in the body.
    std::string proposalProductID;
    // The longest of the flat names: it joins the body's object name orderParticipants with its
    // member clientResponsibleID.
    std::string orderParticipantsClientResponsibleID;
    // Dates stay in the caller's form here. They are checked and converted only when the body is
    // built, so a Params value may hold something that is not a day.
    util::Date nextTimeActionDateFrom;
    util::Date nextTimeActionDateTo;
    util::Date orderAcceptanceDueDateFrom;
    util::Date orderAcceptanceDueDateTo;
    util::Date orderAcceptanceOrLostDateFrom;
    util::Date orderAcceptanceOrLostDateTo;
    std::string salesPersonID;
    std::string salesDepartmentID;
    // Amounts arrive as optional doubles and become Decimal in the body. The two ends of a range
    // are converted independently, so a range may be open: flowSalesAmountFrom of 1000 with no
    // flowSalesAmountTo gives a value for the first and null for the second.
    std::optional<double> flowSalesAmountFrom;
    std::optional<double> flowSalesAmountTo;
    std::optional<double> stockSalesAmountFrom;
    std::optional<double> stockSalesAmountTo;
    std::optional<double> flowCostPriceTotalFrom;
    std::optional<double> flowCostPriceTotalTo;
    std::optional<double> stockCostPriceTotalFrom;
    std::optional<double> stockCostPriceTotalTo;
    std::optional<double> flowGrossProfitTotalFrom;
    std::optional<double> flowGrossProfitTotalTo;
    std::optional<double> stockGrossProfitTotalFrom;
    std::optional<double> stockGrossProfitTotalTo;
    // These four dates are the last rows in the conversion, so their errors surface only when the
    // six action and acceptance dates above have converted.
    util::Date createDateFrom;
    util::Date createDateTo;
    util::Date lastUpdateDateFrom;
    util::Date lastUpdateDateTo;

    // A new argument needs a member, an entry here, a member and an entry in SearchConditionsReq,
    // and an assignment in createRequestBodyWithParams. Leaving out the assignment still compiles
    // and sends the condition as null.
    static constexpr auto Fields() {
        // Each name is tied to its member by hand. Many neighbours share a type, so an entry
        // pointing at the wrong member would compile and quietly fill another condition. The
        // paging entries are the two without OmitEmpty.
        return std::tuple{
            F("offset", &Params::offset, "取得開始位置。デフォルトは0"),
            F("limit", &Params::limit, "取得件数。1以上100以下で指定。デフォルトは10"),
            F("orderTemplateID", &Params::orderTemplateID, OmitEmpty, "案件テンプレートID (UUID)"),
            F("orderName", &Params::orderName, OmitEmpty, "案件名"),
            F("phase", &Params::phase, OmitEmpty, "案件のフェーズID"),
            F("orderClientID", &Params::orderClientID, OmitEmpty, "案件取引先の取引先ID (UUID)"),
            F("proposalProductID", &Params::proposalProductID, OmitEmpty, "提案商品の商品ID (UUID)"),
            F("orderParticipantsClientResponsibleID", &Params::orderParticipantsClientResponsibleID, OmitEmpty,
              "案件参加者の取引先担当者ID (UUID)"),
            F("nextTimeActionDateFrom", &Params::nextTimeActionDateFrom, OmitEmpty, "案件の次回アクション日（開始）"),
            F("nextTimeActionDateTo", &Params::nextTimeActionDateTo, OmitEmpty, "案件の次回アクション日（終了）"),
            F("orderAcceptanceDueDateFrom", &Params::orderAcceptanceDueDateFrom, OmitEmpty, "案件の受注予定日（開始）"),
            F("orderAcceptanceDueDateTo", &Params::orderAcceptanceDueDateTo, OmitEmpty, "案件の受注予定日（終了）"),
            F("orderAcceptanceOrLostDateFrom", &Params::orderAcceptanceOrLostDateFrom, OmitEmpty,
              "案件の受注日/失注日（開始）"),
            F("orderAcceptanceOrLostDateTo", &Params::orderAcceptanceOrLostDateTo, OmitEmpty,
              "案件の受注日/失注日（終了）"),
            F("salesPersonID", &Params::salesPersonID, OmitEmpty, "営業主担当者のユーザーID (UUID)"),
            F("salesDepartmentID", &Params::salesDepartmentID, OmitEmpty, "営業主担当部署の組織ID (UUID)"),
            F("flowSalesAmountFrom", &Params::flowSalesAmountFrom, OmitEmpty, "提案商品の売上合計(単発)（開始）"),
            F("flowSalesAmountTo", &Params::flowSalesAmountTo, OmitEmpty, "提案商品の売上合計(単発)（終了）"),
            F("stockSalesAmountFrom", &Params::stockSalesAmountFrom, OmitEmpty, "提案商品の売上合計(継続)（開始）"),
            F("stockSalesAmountTo", &Params::stockSalesAmountTo, OmitEmpty, "提案商品の売上合計(継続)（終了）"),
            F("flowCostPriceTotalFrom", &Params::flowCostPriceTotalFrom, OmitEmpty, "提案商品の原価合計(単発)（開始）"),
            F("flowCostPriceTotalTo", &Params::flowCostPriceTotalTo, OmitEmpty, "提案商品の原価合計(単発)（終了）"),
            F("stockCostPriceTotalFrom", &Params::stockCostPriceTotalFrom, OmitEmpty,
              "提案商品の原価合計(継続)（開始）"),
            F("stockCostPriceTotalTo", &Params::stockCostPriceTotalTo, OmitEmpty, "提案商品の原価合計(継続)（終了）"),
            F("flowGrossProfitTotalFrom", &Params::flowGrossProfitTotalFrom, OmitEmpty,
              "提案商品の粗利益合計(単発)（開始）"),
            F("flowGrossProfitTotalTo", &Params::flowGrossProfitTotalTo, OmitEmpty,
              "提案商品の粗利益合計(単発)（終了）"),
            F("stockGrossProfitTotalFrom", &Params::stockGrossProfitTotalFrom, OmitEmpty,
              "提案商品の粗利益合計(継続)（開始）"),
            F("stockGrossProfitTotalTo", &Params::stockGrossProfitTotalTo, OmitEmpty,
              "提案商品の粗利益合計(継続)（終了）"),
            F("createDateFrom", &Params::createDateFrom, OmitEmpty, "作成日（開始）"),
            F("createDateTo", &Params::createDateTo, OmitEmpty, "作成日（終了）"),
            F("lastUpdateDateFrom", &Params::lastUpdateDateFrom, OmitEmpty, "最終更新日（開始）"),
            F("lastUpdateDateTo", &Params::lastUpdateDateTo, OmitEmpty, "最終更新日（終了）"),
        };
    }

    // SchemaOverrides are the schema overrides: Date titled "日付".
    static Overrides SchemaOverrides();
};

// Wraps the client ID, because the body holds it one level down. With no client given it is
// written as {"clientID":null}, not left out.
struct OrderClientReq {
    // Filled from the argument orderClientID; the shorter name is the one the body uses.
    util::Nullable<std::string> clientID;
    static constexpr auto Fields() { return std::tuple{F("clientID", &OrderClientReq::clientID)}; }
};

// Same shape as OrderClientReq, but its member is named productID, so the two types cannot stand
// in for each other.
struct ProposalProductReq {
    util::Nullable<std::string> productID;
    static constexpr auto Fields() { return std::tuple{F("productID", &ProposalProductReq::productID)}; }
};

// Holds the one participant condition this tool offers, taken from
// orderParticipantsClientResponsibleID.
struct OrderParticipantsReq {
    util::Nullable<std::string> clientResponsibleID;
    static constexpr auto Fields() {
        return std::tuple{F("clientResponsibleID", &OrderParticipantsReq::clientResponsibleID)};
    }
};

// SearchConditionsReq always carries all 30 members; the three nested
// objects are written even when their one member is null.
struct SearchConditionsReq {
    // The Nullable members mirror the flat arguments. Each is assigned explicitly by
    // createRequestBodyWithParams, from a helper that turns a missing argument into null.
    util::Nullable<std::string> orderTemplateID;
    util::Nullable<std::string> orderName;
    util::Nullable<int64_t> phase;
    // These three are plain structs, not Nullable, so the object itself can never be null; only
    // the ID inside it can.
    OrderClientReq orderClient;
    ProposalProductReq proposalProduct;
    OrderParticipantsReq orderParticipants;
    // The NullTime members are not assigned one by one like the rest. ConvertDates receives them
    // as targets and fills them, so they carry no caller value until that call has run.
    util::NullTime nextTimeActionDateFrom;
    util::NullTime nextTimeActionDateTo;
    util::NullTime orderAcceptanceDueDateFrom;
    util::NullTime orderAcceptanceDueDateTo;
    util::NullTime orderAcceptanceOrLostDateFrom;
    util::NullTime orderAcceptanceOrLostDateTo;
    util::Nullable<std::string> salesPersonID;
    util::Nullable<std::string> salesDepartmentID;
    // Decimal here against double in Params: AmountOrNull does the change of type, so an amount
    // cannot be copied across directly.
    util::Nullable<Decimal> flowSalesAmountFrom;
    util::Nullable<Decimal> flowSalesAmountTo;
    util::Nullable<Decimal> stockSalesAmountFrom;
    util::Nullable<Decimal> stockSalesAmountTo;
    util::Nullable<Decimal> flowCostPriceTotalFrom;
    util::Nullable<Decimal> flowCostPriceTotalTo;
    util::Nullable<Decimal> stockCostPriceTotalFrom;
    util::Nullable<Decimal> stockCostPriceTotalTo;
    util::Nullable<Decimal> flowGrossProfitTotalFrom;
    util::Nullable<Decimal> flowGrossProfitTotalTo;
    util::Nullable<Decimal> stockGrossProfitTotalFrom;
    util::Nullable<Decimal> stockGrossProfitTotalTo;
    // These names equal the argument names and also appear as text in the ConvertDates rows, so
    // renaming one means changing it in all of these places.
    util::NullTime createDateFrom;
    util::NullTime createDateTo;
    util::NullTime lastUpdateDateFrom;
    util::NullTime lastUpdateDateTo;

    // No entry uses OmitEmpty, unlike the search entries in Params. That is what keeps unset
    // conditions in the body as null; adding it to an entry would risk dropping a member the
    // backend expects.
    static constexpr auto Fields() {
        using S = SearchConditionsReq;
        // These names form the body's wire format, while the ones in Params form the tool's
        // schema. They differ for the three nested objects: orderClientID on the way in,
        // orderClient with clientID inside on the way out.
        return std::tuple{
            F("orderTemplateID", &S::orderTemplateID),
            F("orderName", &S::orderName),
            F("phase", &S::phase),
            F("orderClient", &S::orderClient),
            F("proposalProduct", &S::proposalProduct),
            F("orderParticipants", &S::orderParticipants),
            F("nextTimeActionDateFrom", &S::nextTimeActionDateFrom),
            F("nextTimeActionDateTo", &S::nextTimeActionDateTo),
            F("orderAcceptanceDueDateFrom", &S::orderAcceptanceDueDateFrom),
            F("orderAcceptanceDueDateTo", &S::orderAcceptanceDueDateTo),
            F("orderAcceptanceOrLostDateFrom", &S::orderAcceptanceOrLostDateFrom),
            F("orderAcceptanceOrLostDateTo", &S::orderAcceptanceOrLostDateTo),
            F("salesPersonID", &S::salesPersonID),
            F("salesDepartmentID", &S::salesDepartmentID),
            F("flowSalesAmountFrom", &S::flowSalesAmountFrom),
            F("flowSalesAmountTo", &S::flowSalesAmountTo),
            F("stockSalesAmountFrom", &S::stockSalesAmountFrom),
            F("stockSalesAmountTo", &S::stockSalesAmountTo),
            F("flowCostPriceTotalFrom", &S::flowCostPriceTotalFrom),
            F("flowCostPriceTotalTo", &S::flowCostPriceTotalTo),
            F("stockCostPriceTotalFrom", &S::stockCostPriceTotalFrom),
            F("stockCostPriceTotalTo", &S::stockCostPriceTotalTo),
            F("flowGrossProfitTotalFrom", &S::flowGrossProfitTotalFrom),
            F("flowGrossProfitTotalTo", &S::flowGrossProfitTotalTo),
            F("stockGrossProfitTotalFrom", &S::stockGrossProfitTotalFrom),
            F("stockGrossProfitTotalTo", &S::stockGrossProfitTotalTo),
            F("createDateFrom", &S::createDateFrom),
            F("createDateTo", &S::createDateTo),
            F("lastUpdateDateFrom", &S::lastUpdateDateFrom),
            F("lastUpdateDateTo", &S::lastUpdateDateTo),
        };
    }
};

// Paging is the whole of the required part; no search condition is mandatory for this tool.
struct RequiredConditionsReq {
    Pagination pagination;
    static constexpr auto Fields() { return std::tuple{F("pagination", &RequiredConditionsReq::pagination)}; }
};

// Adds the searchConditions level. It is written even for a call without conditions, and then
// holds the full set of members with null values.
struct OptionalConditionsReq {
    SearchConditionsReq searchConditions;
    static constexpr auto Fields() {
        return std::tuple{F("searchConditions", &OptionalConditionsReq::searchConditions)};
    }
};

// Both halves are held by value, so a fresh Req already contains the complete tree and the builder
// can assign to deep members without creating anything first.
struct ParamReq {
    RequiredConditionsReq requiredConditions;
    OptionalConditionsReq optionalConditions;
    // Neither half is marked OmitEmpty, so the body keeps the same outline whatever the caller
    // gave.
    static constexpr auto Fields() {
        return std::tuple{F("requiredConditions", &ParamReq::requiredConditions),
                          F("optionalConditions", &ParamReq::optionalConditions)};
    }
};

// Req is the backend request body.
struct Req {
    // The full nesting is
    // {"param":{"requiredConditions":{"pagination":...},"optionalConditions":{"searchConditions":{...}}}}.
    ParamReq param;
    static constexpr auto Fields() { return std::tuple{F("param", &Req::param)}; }
};

// createRequestBodyWithParams builds the backend body from |params|. The
// first date argument that is not a day (in the order of the search members)
// ends the call with its message, and nothing is sent.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::getorderlist

// getProductList: searches products by name, code, prices, subscription,
// product family and creation and update days.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/values.hpp"
#include "util/parse.hpp"

namespace tools::sfa::getproductlist {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getProductList",
    .description = "商品一覧を検索条件に基づいて取得する。",
    .group = "sfa",
    .operation = "query",
    .path = "/api/sfa/get-product-list",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    // Optional, so a missing value stays distinct from 0 until MakePagination settles the page.
    std::optional<int64_t> offset;
    std::optional<int64_t> limit;
    // Missing and empty text look the same here, so an empty name or code cannot be searched for.
    std::string productName;
    std::string productCode;
    // Prices are optional doubles, so a limit of 0 differs from no limit. Either end may be given
    // alone.
    std::optional<double> salesPriceFrom;
    std::optional<double> salesPriceTo;
    std::optional<double> costPriceFrom;
    std::optional<double> costPriceTo;
    // The flag has three states: true, false and not given. A plain bool would turn a missing flag
    // into a search for products without a subscription.
    std::optional<bool> subscriptionFlag;
    // The terms are whole numbers and pass through ValueOrNull, not AmountOrNull, which is used
    // for the prices.
    std::optional<int64_t> subscriptionTermFrom;
    std::optional<int64_t> subscriptionTermTo;
    std::optional<bool> useAsProposalProductFlag;
    // The order of the values matters: by the schema text they follow the levels of the linked
    // pulldown, so the list must not be sorted or stripped of duplicates.
    List<int64_t> productFamily;
    // Kept as given; whether each is a real day is found out only when the body is built.
    util::Date createDateFrom;
    util::Date createDateTo;
    util::Date lastUpdateDateFrom;
    util::Date lastUpdateDateTo;

    // Names and members are paired by hand, and neighbours often share a type, so a mismatched
    // pair would compile and fill the wrong condition.
    static constexpr auto Fields() {
        return std::tuple{
            F("offset", &Params::offset, "取得開始位置。デフォルトは0"),
            F("limit", &Params::limit, "取得件数。1以上100以下で指定。デフォルトは10"),
            F("productName", &Params::productName, OmitEmpty, "商品名で部分一致検索する際に指定"),
            F("productCode", &Params::productCode, OmitEmpty, "商品コードで部分一致検索する際に指定"),
            F("salesPriceFrom", &Params::salesPriceFrom, OmitEmpty, "販売価格以上で検索する際に指定。"),
            F("salesPriceTo", &Params::salesPriceTo, OmitEmpty, "販売価格以下で検索する際に指定。"),
            F("costPriceFrom", &Params::costPriceFrom, OmitEmpty, "原価以上で検索する際に指定。"),
            F("costPriceTo", &Params::costPriceTo, OmitEmpty, "原価以下で検索する際に指定。"),
            F("subscriptionFlag", &Params::subscriptionFlag, OmitEmpty, "サブスクリプション型の商品かどうかで検索する際に指定。"),
            F("subscriptionTermFrom", &Params::subscriptionTermFrom, OmitEmpty, "サブスクリプション契約期間以上で検索する際に指定。"),
            F("subscriptionTermTo", &Params::subscriptionTermTo, OmitEmpty, "サブスクリプション契約期間以下で検索する際に指定。"),
            F("useAsProposalProductFlag", &Params::useAsProposalProductFlag, OmitEmpty,
              "提案商品として利用する商品かどうかで検索する際に指定。"),
            F("productFamily", &Params::productFamily, OmitEmpty,
              "商品ファミリーで検索する際に指定。連携プルダウンの階層順にプルダウンのValue値を条件指定。"),
            F("createDateFrom", &Params::createDateFrom, OmitEmpty, "作成日以降で検索する際に指定。"),
            F("createDateTo", &Params::createDateTo, OmitEmpty, "作成日以前で検索する際に指定。"),
            F("lastUpdateDateFrom", &Params::lastUpdateDateFrom, OmitEmpty, "最終更新日以降で検索する際に指定。"),
            F("lastUpdateDateTo", &Params::lastUpdateDateTo, OmitEmpty, "最終更新日以前で検索する際に指定。"),
        };
    }

    // SchemaOverrides are the schema overrides: Date titled "日付".
    static Overrides SchemaOverrides();
};

// The search part of the body. Unlike the arguments, it writes unset conditions as null, with
// productFamily as the one exception.
struct SearchConditionsReq {
    util::Nullable<std::string> productName;
    util::Nullable<std::string> productCode;
    // Decimal, where Params has double; AmountOrNull makes the change.
    util::Nullable<Decimal> salesPriceFrom;
    util::Nullable<Decimal> salesPriceTo;
    util::Nullable<Decimal> costPriceFrom;
    util::Nullable<Decimal> costPriceTo;
    util::Nullable<bool> subscriptionFlag;
    util::Nullable<int64_t> subscriptionTermFrom;
    util::Nullable<int64_t> subscriptionTermTo;
    util::Nullable<bool> useAsProposalProductFlag;
    // The one condition that is not Nullable. It has the same list type as the argument and is
    // assigned directly.
    List<int64_t> productFamily;
    // The four dates are filled by ConvertDates, which takes them as targets, and not by single
    // assignments.
    util::NullTime createDateFrom;
    util::NullTime createDateTo;
    util::NullTime lastUpdateDateFrom;
    util::NullTime lastUpdateDateTo;

    static constexpr auto Fields() {
        using S = SearchConditionsReq;
        // Only productFamily carries OmitEmpty. A call with just a productName therefore writes
        // that name, null for the thirteen other conditions, and no productFamily member at all.
        return std::tuple{F("productName", &S::productName),
                          F("productCode", &S::productCode),
                          F("salesPriceFrom", &S::salesPriceFrom),
                          F("salesPriceTo", &S::salesPriceTo),
                          F("costPriceFrom", &S::costPriceFrom),
                          F("costPriceTo", &S::costPriceTo),
                          F("subscriptionFlag", &S::subscriptionFlag),
                          F("subscriptionTermFrom", &S::subscriptionTermFrom),
                          F("subscriptionTermTo", &S::subscriptionTermTo),
                          F("useAsProposalProductFlag", &S::useAsProposalProductFlag),
                          F("productFamily", &S::productFamily, OmitEmpty),
                          F("createDateFrom", &S::createDateFrom),
                          F("createDateTo", &S::createDateTo),
                          F("lastUpdateDateFrom", &S::lastUpdateDateFrom),
                          F("lastUpdateDateTo", &S::lastUpdateDateTo)};
    }
};

// Adds the searchConditions level, which is present even when the caller gave no condition.
struct OptionalConditionsReq {
    SearchConditionsReq searchConditions;
    static constexpr auto Fields() {
        return std::tuple{F("searchConditions", &OptionalConditionsReq::searchConditions)};
    }
};

// Holds paging alone, so every product condition stays optional.
struct RequiredConditionsReq {
    Pagination pagination;
    static constexpr auto Fields() { return std::tuple{F("pagination", &RequiredConditionsReq::pagination)}; }
};

// Both parts are plain members, so they exist as soon as Req does and are always written, required
// part first.
struct ParamReq {
    RequiredConditionsReq requiredConditions;
    OptionalConditionsReq optionalConditions;
    static constexpr auto Fields() {
        return std::tuple{F("requiredConditions", &ParamReq::requiredConditions),
                          F("optionalConditions", &ParamReq::optionalConditions)};
    }
};

// Req is the backend request body.
struct Req {
    // The outermost level: everything the builder sets lies under this single member, param.
    ParamReq param;
    static constexpr auto Fields() { return std::tuple{F("param", &Req::param)}; }
};

// createRequestBodyWithParams builds the backend body from |params|; the
// first date that does not convert is the error and nothing is sent.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::getproductlist

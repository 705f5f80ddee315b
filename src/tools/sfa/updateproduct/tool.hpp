// updateProduct: updates a product's item values; the product is named by
// its ID or by a system linkage.
#pragma once

#include <optional>
#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/item.hpp"
#include "tools/sfa/product_report_linkage.hpp"
#include "tools/values.hpp"

namespace tools::sfa::updateproduct {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "updateProduct",
    .description = "商品を更新する。",
    .group = "sfa",
    .operation = "update",
    .path = "/api/sfa/product/update",
    .method = "POST",
    .contentType = "application/json",
};

// SystemLinkageInfo serves both as the pair that names the product and as
// the elements of systemLinkageInfoList.
using SystemLinkageInfo = productreport::LinkagePair;

struct ProductInfo {
    std::string productID;
    static constexpr auto Fields() { return std::tuple{F("productID", &ProductInfo::productID, "商品ID (UUID)")}; }
};

struct ProductUpdateInfo {
    std::optional<ProductInfo> productInfo;
    std::optional<SystemLinkageInfo> systemLinkageInfo;
    List<item::ProductItem> productItemList;
    List<SystemLinkageInfo> systemLinkageInfoList;

    static constexpr auto Fields() {
        using U = ProductUpdateInfo;
        return std::tuple{
            F("productInfo", &U::productInfo, OmitEmpty, "商品情報。システム連携情報とどちらかが必須"),
            F("systemLinkageInfo", &U::systemLinkageInfo, OmitEmpty, "システム連携情報。商品情報とどちらかが必須"),
            F("productItemList", &U::productItemList, "商品項目リスト"),
            F("systemLinkageInfoList", &U::systemLinkageInfoList, OmitEmpty, "システム連携情報リスト"),
        };
    }
};

// Params are the tool's arguments; the input schema is derived from them.
// The body sends them back whole under "toData".
struct Params {
    ProductUpdateInfo productUpdateInfo;

    static constexpr auto Fields() {
        return std::tuple{F("productUpdateInfo", &Params::productUpdateInfo, "商品更新情報")};
    }

    // SchemaOverrides are the schema overrides: Datetime titled "日時".
    static Overrides SchemaOverrides();
};

// createRequestBodyWithParams builds {"param":{"toData":<params>}}.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::updateproduct

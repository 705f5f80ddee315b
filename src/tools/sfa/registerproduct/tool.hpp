// registerProduct: registers a product from its item values, optionally with
// the product's IDs in linked systems.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/item.hpp"
#include "tools/sfa/product_report_linkage.hpp"
#include "tools/values.hpp"

namespace tools::sfa::registerproduct {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "registerProduct",
    .description = "商品を登録する。",
    .group = "sfa",
    .operation = "update",
    .path = "/api/sfa/product/register",
    .method = "POST",
    .contentType = "application/json",
};

using SystemLinkageInfo = productreport::RegisterLinkage;

struct ProductRegisterInfo {
    List<item::ProductItem> productItemList;
    List<SystemLinkageInfo> systemLinkageInfoList;

    static constexpr auto Fields() {
        return std::tuple{
            F("productItemList", &ProductRegisterInfo::productItemList, "商品項目リスト"),
            F("systemLinkageInfoList", &ProductRegisterInfo::systemLinkageInfoList, OmitEmpty, "システム連携情報リスト"),
        };
    }
};

// Params are the tool's arguments; the input schema is derived from them.
// The body sends them back whole under "toData".
struct Params {
    ProductRegisterInfo productRegisterInfo;

    static constexpr auto Fields() {
        return std::tuple{F("productRegisterInfo", &Params::productRegisterInfo, "商品登録情報")};
    }

    // SchemaOverrides are the schema overrides: Datetime titled "日時".
    static Overrides SchemaOverrides();
};

// createRequestBodyWithParams builds {"param":{"toData":<params>}}.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::registerproduct

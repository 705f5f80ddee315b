// deleteProduct: deletes products named by ID or by system linkage. There is
// no force flag.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/sfa/product_report_linkage.hpp"
#include "tools/values.hpp"

namespace tools::sfa::deleteproduct {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "deleteProduct",
    .description = "商品を削除する。",
    .group = "sfa",
    .operation = "update",
    .path = "/api/sfa/product/delete",
    .method = "POST",
    .contentType = "application/json",
};

struct DeleteProduct {
    std::string productID;
    static constexpr auto Fields() {
        return std::tuple{
            F("productID", &DeleteProduct::productID, "商品ID。システム連携情報リストとどちらかが必須 (UUID)")};
    }
};

using DeleteSystemLinkage = productreport::LinkagePair;

struct DeleteProductInfo {
    List<DeleteProduct> deleteProductList;
    List<DeleteSystemLinkage> deleteSystemLinkageList;

    static constexpr auto Fields() {
        using D = DeleteProductInfo;
        return std::tuple{
            F("deleteProductList", &D::deleteProductList, OmitEmpty,
              "削除対象の商品リスト。削除対象のシステム連携リストとどちらかが必須"),
            F("deleteSystemLinkageList", &D::deleteSystemLinkageList, OmitEmpty,
              "削除対象のシステム連携リスト。削除対象の商品リストとどちらかが必須"),
        };
    }
};

// Params are the tool's arguments; the input schema is derived from them.
// The body sends them back whole under "toData".
struct Params {
    DeleteProductInfo deleteProductInfo;

    static constexpr auto Fields() {
        return std::tuple{F("deleteProductInfo", &Params::deleteProductInfo, "商品削除情報")};
    }
};

// createRequestBodyWithParams builds {"param":{"toData":<params>}}.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::deleteproduct

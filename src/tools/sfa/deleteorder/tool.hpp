// deleteOrder: deletes orders, named by ID or by linked-system record. There
// is no force flag for orders.
#pragma once

#include <cstdint>
#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/values.hpp"

namespace tools::sfa::deleteorder {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "deleteOrder",
    .description = "案件を削除する。",
    .group = "sfa",
    .operation = "update",
    .path = "/api/sfa/order/delete",
    .method = "POST",
    .contentType = "application/json",
};

struct DeleteOrder {
    std::string orderID;
    static constexpr auto Fields() {
        return std::tuple{F("orderID", &DeleteOrder::orderID, "案件ID。削除対象のシステム連携リストとどちらかが必須 (UUID)")};
    }
};

// DeleteSystemLinkage leaves out an empty member: an element with neither
// is written as {}.
struct DeleteSystemLinkage {
    int64_t systemLinkageID = 0;
    std::string linkageIDValue;
    static constexpr auto Fields() {
        return std::tuple{F("systemLinkageID", &DeleteSystemLinkage::systemLinkageID, OmitEmpty,
                            "システム連携ID。連携ID値とセットで必須"),
                          F("linkageIDValue", &DeleteSystemLinkage::linkageIDValue, OmitEmpty,
                            "連携ID値。システム連携IDとセットで必須")};
    }
};

struct DeleteOrderInfo {
    List<DeleteOrder> deleteOrderList;
    List<DeleteSystemLinkage> deleteSystemLinkageList;
    static constexpr auto Fields() {
        return std::tuple{
            F("deleteOrderList", &DeleteOrderInfo::deleteOrderList, OmitEmpty,
              "削除対象の案件リスト。削除対象のシステム連携リストとどちらかが必須"),
            F("deleteSystemLinkageList", &DeleteOrderInfo::deleteSystemLinkageList, OmitEmpty,
              "削除対象のシステム連携リスト。削除対象の案件リストとどちらかが必須"),
        };
    }
};

// Params are the tool's arguments; the input schema is derived from them.
// The body is the same record under param.toData.
struct Params {
    DeleteOrderInfo deleteOrderInfo;
    static constexpr auto Fields() {
        return std::tuple{F("deleteOrderInfo", &Params::deleteOrderInfo, "案件削除情報")};
    }
};

// createRequestBodyWithParams writes |params| whole under param.toData.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::deleteorder

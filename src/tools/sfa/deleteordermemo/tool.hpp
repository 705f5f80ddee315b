// deleteOrderMemo: deletes one memo of an order, named by its ID.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/values.hpp"

namespace tools::sfa::deleteordermemo {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "deleteOrderMemo",
    .description = "SFA案件メモを削除する。",
    .group = "sfa",
    .operation = "update",
    .path = "/api/sfa/order-memo/delete",
    .method = "POST",
    .contentType = "application/json",
};

struct DeleteOrderMemoInfo {
    std::string memoID;
    static constexpr auto Fields() { return std::tuple{F("memoID", &DeleteOrderMemoInfo::memoID, "メモID (UUID)")}; }
};

// Params are the tool's arguments; the input schema is derived from them.
// The body is the same record under param.toData.
struct Params {
    DeleteOrderMemoInfo deleteOrderMemoInfo;
    static constexpr auto Fields() {
        return std::tuple{F("deleteOrderMemoInfo", &Params::deleteOrderMemoInfo, "案件メモ削除情報")};
    }
};

// createRequestBodyWithParams writes |params| whole under param.toData.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::deleteordermemo

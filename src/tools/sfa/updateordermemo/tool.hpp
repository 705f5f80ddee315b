// updateOrderMemo: changes a memo of an order. Only the memo ID and the
// members given non-empty reach the backend, so an update cannot clear a
// text. The memo date-time is a plain text here, sent unchanged.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/values.hpp"

namespace tools::sfa::updateordermemo {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "updateOrderMemo",
    .description = "SFA案件メモを更新する。",
    .group = "sfa",
    .operation = "update",
    .path = "/api/sfa/order-memo/update",
    .method = "POST",
    .contentType = "application/json",
};

struct OrderMemoUpdateInfo {
    std::string memoID;
    std::string orderID;
    std::string titleName;
    std::string content;
    std::string memoDateTime;
    std::string actionKindID;
    List<std::string> linkingClientResponsibleIDList;
    static constexpr auto Fields() {
        using M = OrderMemoUpdateInfo;
        return std::tuple{
            F("memoID", &M::memoID, "メモID (UUID)"),
            F("orderID", &M::orderID, OmitEmpty, "案件ID (UUID)"),
            F("titleName", &M::titleName, OmitEmpty, "タイトル名"),
            F("content", &M::content, OmitEmpty, "内容"),
            F("memoDateTime", &M::memoDateTime, OmitEmpty, "メモ日時"),
            F("actionKindID", &M::actionKindID, OmitEmpty, "アクション種別ID (UUID)"),
            F("linkingClientResponsibleIDList", &M::linkingClientResponsibleIDList, OmitEmpty,
              "取引先担当者IDリスト (UUID)"),
        };
    }
};

// Params are the tool's arguments; the input schema is derived from them.
// The body is the same record under param.toData.
struct Params {
    OrderMemoUpdateInfo orderMemoUpdateInfo;
    static constexpr auto Fields() {
        return std::tuple{F("orderMemoUpdateInfo", &Params::orderMemoUpdateInfo, "案件メモ更新情報")};
    }
};

// createRequestBodyWithParams writes |params| whole under param.toData.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::updateordermemo

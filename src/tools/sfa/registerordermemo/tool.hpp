// registerOrderMemo: adds a memo to an order. The memo date-time text goes
// to the backend unchanged; the backend judges its form.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/values.hpp"

namespace tools::sfa::registerordermemo {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "registerOrderMemo",
    .description = "SFA案件メモを登録する。",
    .group = "sfa",
    .operation = "update",
    .path = "/api/sfa/order-memo/register",
    .method = "POST",
    .contentType = "application/json",
};

// OrderMemoRegisterInfo always writes its four required texts, empty ones
// included.
struct OrderMemoRegisterInfo {
    std::string orderID;
    std::string titleName;
    std::string content;
    Datetime memoDateTime;
    std::string actionKindID;
    List<std::string> linkingClientResponsibleIDList;
    static constexpr auto Fields() {
        using M = OrderMemoRegisterInfo;
        return std::tuple{
            F("orderID", &M::orderID, "案件ID (UUID)"),
            F("titleName", &M::titleName, "タイトル名"),
            F("content", &M::content, "内容"),
            F("memoDateTime", &M::memoDateTime, "メモ日時"),
            F("actionKindID", &M::actionKindID, OmitEmpty, "アクション種別ID (UUID)"),
            F("linkingClientResponsibleIDList", &M::linkingClientResponsibleIDList, OmitEmpty,
              "取引先担当者IDリスト (UUID)"),
        };
    }
};

// Params are the tool's arguments; the input schema is derived from them.
// The body is the same record under param.toData.
struct Params {
    OrderMemoRegisterInfo orderMemoRegisterInfo;
    static constexpr auto Fields() {
        return std::tuple{F("orderMemoRegisterInfo", &Params::orderMemoRegisterInfo, "案件メモ登録情報")};
    }

    // SchemaOverrides are the schema overrides: Datetime titled "メモ日時".
    static Overrides SchemaOverrides();
};

// createRequestBodyWithParams writes |params| whole under param.toData.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::registerordermemo

// registerClientResponsible: registers a client responsible of a client from
// its item values.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "tools/crm/linkage.hpp"
#include "tools/handler.hpp"
#include "tools/item.hpp"
#include "tools/values.hpp"

namespace tools::crm::registerclientresponsible {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "registerClientResponsible",
    .description = "取引先担当者を登録する。",
    .group = "crm",
    .operation = "update",
    .path = "/api/crm/client-responsible/register",
    .method = "POST",
    .contentType = "application/json",
};

using SystemLinkageInfo = SystemLinkage<PlainLinkageTexts>;

struct ClientResponsibleRegisterInfo {
    std::string clientID;
    List<item::ClientResponsibleItem> clientResponsibleItemList;
    List<SystemLinkageInfo> systemLinkageInfoList;

    static constexpr auto Fields() {
        return std::tuple{
            F("clientID", &ClientResponsibleRegisterInfo::clientID, "クライアントID (UUID)"),
            F("clientResponsibleItemList", &ClientResponsibleRegisterInfo::clientResponsibleItemList,
              "取引先担当者項目リスト"),
            F("systemLinkageInfoList", &ClientResponsibleRegisterInfo::systemLinkageInfoList, OmitEmpty,
              "システム連携情報リスト"),
        };
    }
};

// Params are the tool's arguments; the input schema is derived from them.
// The body sends them back whole (EncodeToData), so they are also its shape.
struct Params {
    ClientResponsibleRegisterInfo clientResponsibleRegisterInfo;

    static constexpr auto Fields() {
        return std::tuple{
            F("clientResponsibleRegisterInfo", &Params::clientResponsibleRegisterInfo, "取引先担当者登録情報")};
    }
};

// createRequestBodyWithParams wraps |params| as {"param":{"toData":...}}.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::crm::registerclientresponsible

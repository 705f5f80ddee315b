// updateClientResponsible: updates a client responsible, named by its client
// and own ID or by a linked system's pair.
#pragma once

#include <optional>
#include <string>

#include "mcp/tool.hpp"
#include "tools/crm/linkage.hpp"
#include "tools/handler.hpp"
#include "tools/item.hpp"
#include "tools/values.hpp"

namespace tools::crm::updateclientresponsible {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "updateClientResponsible",
    .description = "取引先担当者を更新する。",
    .group = "crm",
    .operation = "update",
    .path = "/api/crm/client-responsible/update",
    .method = "POST",
    .contentType = "application/json",
};

struct ClientResponsibleInfo {
    std::string clientID;
    std::string clientResponsibleID;

    static constexpr auto Fields() {
        return std::tuple{
            F("clientID", &ClientResponsibleInfo::clientID, "クライアントID。クライアント担当者IDとセットで必須 (UUID)"),
            F("clientResponsibleID", &ClientResponsibleInfo::clientResponsibleID,
              "クライアント担当者ID。クライアントIDとセットで必須 (UUID)"),
        };
    }
};

using SystemLinkageInfo = SystemLinkage<PlainLinkageTexts>;

// ClientResponsibleUpdateInfo: which of the two ways names the responsible is
// the backend's check; the server sends what it is given.
struct ClientResponsibleUpdateInfo {
    std::optional<ClientResponsibleInfo> clientResponsibleInfo;
    std::optional<SystemLinkageInfo> systemLinkageInfo;
    List<item::ClientResponsibleItem> clientResponsibleItemList;
    List<SystemLinkageInfo> systemLinkageInfoList;

    static constexpr auto Fields() {
        return std::tuple{
            F("clientResponsibleInfo", &ClientResponsibleUpdateInfo::clientResponsibleInfo, OmitEmpty,
              "クライアント担当者情報。システム連携情報とどちらかが必須"),
            F("systemLinkageInfo", &ClientResponsibleUpdateInfo::systemLinkageInfo, OmitEmpty,
              "システム連携情報。クライアント担当者情報とどちらかが必須"),
            F("clientResponsibleItemList", &ClientResponsibleUpdateInfo::clientResponsibleItemList, OmitEmpty,
              "取引先担当者項目リスト"),
            F("systemLinkageInfoList", &ClientResponsibleUpdateInfo::systemLinkageInfoList, OmitEmpty,
              "システム連携情報リスト"),
        };
    }
};

// Params are the tool's arguments; the input schema is derived from them.
// The body sends them back whole (EncodeToData), so they are also its shape.
struct Params {
    ClientResponsibleUpdateInfo clientResponsibleUpdateInfo;

    static constexpr auto Fields() {
        return std::tuple{
            F("clientResponsibleUpdateInfo", &Params::clientResponsibleUpdateInfo, "取引先担当者更新情報")};
    }
};

// createRequestBodyWithParams wraps |params| as {"param":{"toData":...}}.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::crm::updateclientresponsible

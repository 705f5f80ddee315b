// updateClient: updates a client, named by its ID or by a linked system's pair.
#pragma once

#include <optional>
#include <string>

#include "mcp/tool.hpp"
#include "tools/crm/linkage.hpp"
#include "tools/handler.hpp"
#include "tools/item.hpp"
#include "tools/values.hpp"

namespace tools::crm::updateclient {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "updateClient",
    .description = "取引先を更新する。",
    .group = "crm",
    .operation = "update",
    .path = "/api/crm/client/update",
    .method = "POST",
    .contentType = "application/json",
};

struct ClientInfo {
    std::string clientID;
    static constexpr auto Fields() { return std::tuple{F("clientID", &ClientInfo::clientID, "クライアントID (UUID)")}; }
};

using SystemLinkageInfo = SystemLinkage<PairedLinkageTexts>;

// ClientUpdateInfo: which of the two ways names the client is the backend's
// check; the server sends what it is given.
struct ClientUpdateInfo {
    std::optional<ClientInfo> clientInfo;
    std::optional<SystemLinkageInfo> systemLinkageInfo;
    List<item::ClientItem> clientItemList;
    List<SystemLinkageInfo> systemLinkageInfoList;

    static constexpr auto Fields() {
        return std::tuple{
            F("clientInfo", &ClientUpdateInfo::clientInfo, OmitEmpty,
              "クライアント情報。システム連携情報とどちらかが必須"),
            F("systemLinkageInfo", &ClientUpdateInfo::systemLinkageInfo, OmitEmpty,
              "システム連携情報。クライアント情報とどちらかが必須"),
            F("clientItemList", &ClientUpdateInfo::clientItemList, OmitEmpty, "取引先項目リスト"),
            F("systemLinkageInfoList", &ClientUpdateInfo::systemLinkageInfoList, OmitEmpty, "システム連携情報リスト"),
        };
    }
};

// Params are the tool's arguments; the input schema is derived from them.
// The body sends them back whole (EncodeToData), so they are also its shape.
struct Params {
    ClientUpdateInfo clientUpdateInfo;

    static constexpr auto Fields() {
        return std::tuple{F("clientUpdateInfo", &Params::clientUpdateInfo, "取引先更新情報")};
    }
};

// createRequestBodyWithParams wraps |params| as {"param":{"toData":...}}.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::crm::updateclient

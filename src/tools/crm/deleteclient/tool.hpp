// deleteClient: deletes clients, named by their IDs or by linked systems' pairs.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "tools/crm/linkage.hpp"
#include "tools/handler.hpp"
#include "tools/values.hpp"

namespace tools::crm::deleteclient {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "deleteClient",
    .description = "取引先を削除する。",
    .group = "crm",
    .operation = "update",
    .path = "/api/crm/client/delete",
    .method = "POST",
    .contentType = "application/json",
};

struct DeleteClient {
    std::string clientID;
    static constexpr auto Fields() { return std::tuple{F("clientID", &DeleteClient::clientID, "取引先ID (UUID)")}; }
};

using DeleteSystemLinkage = SystemLinkage<PairedLinkageTexts>;

// DeleteClientInfo: the either-or rule between the two lists is the
// backend's; the server sends what it is given, both lists empty included.
struct DeleteClientInfo {
    List<DeleteClient> deleteClientList;
    List<DeleteSystemLinkage> deleteSystemLinkageList;
    bool forceDeleteFlag = false;

    static constexpr auto Fields() {
        return std::tuple{
            F("deleteClientList", &DeleteClientInfo::deleteClientList, OmitEmpty,
              "取引先IDリスト。システム連携情報リストとどちらかが必須"),
            F("deleteSystemLinkageList", &DeleteClientInfo::deleteSystemLinkageList, OmitEmpty,
              "システム連携情報リスト。取引先IDリストとどちらかが必須"),
            F("forceDeleteFlag", &DeleteClientInfo::forceDeleteFlag, OmitEmpty, "強制削除フラグ"),
        };
    }
};

// Params are the tool's arguments; the input schema is derived from them.
// The body sends them back whole (EncodeToData), so they are also its shape.
struct Params {
    DeleteClientInfo deleteClientInfo;

    static constexpr auto Fields() {
        return std::tuple{F("deleteClientInfo", &Params::deleteClientInfo, "取引先削除情報")};
    }
};

// createRequestBodyWithParams wraps |params| as {"param":{"toData":...}}.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::crm::deleteclient

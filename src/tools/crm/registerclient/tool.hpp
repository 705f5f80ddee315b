// registerClient: registers a client from its item values.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "tools/crm/linkage.hpp"
#include "tools/handler.hpp"
#include "tools/item.hpp"
#include "tools/values.hpp"

namespace tools::crm::registerclient {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "registerClient",
    .description = "取引先を登録する。",
    .group = "crm",
    .operation = "update",
    .path = "/api/crm/client/register",
    .method = "POST",
    .contentType = "application/json",
};

using SystemLinkageInfo = SystemLinkage<PlainLinkageTexts>;

struct ClientRegisterInfo {
    List<item::ClientItem> clientItemList;
    List<SystemLinkageInfo> systemLinkageInfoList;

    static constexpr auto Fields() {
        return std::tuple{
            F("clientItemList", &ClientRegisterInfo::clientItemList, "取引先項目リスト"),
            F("systemLinkageInfoList", &ClientRegisterInfo::systemLinkageInfoList, OmitEmpty, "システム連携情報リスト"),
        };
    }
};

// Params are the tool's arguments; the input schema is derived from them.
// The body sends them back whole (EncodeToData), so they are also its shape.
struct Params {
    ClientRegisterInfo clientRegisterInfo;

    static constexpr auto Fields() {
        return std::tuple{F("clientRegisterInfo", &Params::clientRegisterInfo, "取引先登録情報")};
    }
};

// createRequestBodyWithParams wraps |params| as {"param":{"toData":...}}.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::crm::registerclient

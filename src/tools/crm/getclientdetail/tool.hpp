// getClientDetail: reads one client, named by its ID or by a linked system's pair.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mcp/tool.hpp"
#include "tools/detail.hpp"
#include "tools/handler.hpp"

namespace tools::crm::getclientdetail {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getClientDetail",
    .description = "取引先詳細を取得する。",
    .group = "crm",
    .operation = "query",
    .path = "/api/crm/get-client-detail",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    std::string clientID;
    int64_t systemLinkageID = 0;
    std::string linkageIDValue;

    static constexpr auto Fields() {
        return std::tuple{
            F("clientID", &Params::clientID, OmitEmpty, "クライアントID。システム連携情報とどちらかが必須 (UUID)"),
            F("systemLinkageID", &Params::systemLinkageID, OmitEmpty,
              "システム連携ID。クライアントIDとどちらかが必須。連携ID値とセットで必須"),
            F("linkageIDValue", &Params::linkageIDValue, OmitEmpty, "連携ID値。システム連携IDとセットで必須"),
        };
    }
};

// IDName names the record's own ID member in the body.
struct IDName {
    static constexpr std::string_view name = "clientID";
};

// Req is the backend request body.
using Req = DetailReq<IDName>;

// createRequestBodyWithParams builds the backend body from |params|.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::crm::getclientdetail

// getClientResponsibleDetail: reads one client responsible, named by its ID
// or by a linked system's pair.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mcp/tool.hpp"
#include "tools/detail.hpp"
#include "tools/handler.hpp"

namespace tools::crm::getclientresponsibledetail {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getClientResponsibleDetail",
    .description = "取引先担当者詳細を取得する。",
    .group = "crm",
    .operation = "query",
    .path = "/api/crm/get-client-responsible-detail",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    std::string clientResponsibleID;
    int64_t systemLinkageID = 0;
    std::string linkageIDValue;

    static constexpr auto Fields() {
        return std::tuple{
            F("clientResponsibleID", &Params::clientResponsibleID, OmitEmpty,
              "クライアント担当者ID。システム連携情報とどちらかが必須 (UUID)"),
            F("systemLinkageID", &Params::systemLinkageID, OmitEmpty,
              "システム連携ID。クライアント担当者IDとどちらかが必須。連携ID値とセットで必須"),
            F("linkageIDValue", &Params::linkageIDValue, OmitEmpty, "連携ID値。システム連携IDとセットで必須"),
        };
    }
};

// IDName names the record's own ID member in the body.
struct IDName {
    static constexpr std::string_view name = "clientResponsibleID";
};

// Req is the backend request body.
using Req = DetailReq<IDName>;

// createRequestBodyWithParams builds the backend body from |params|.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::crm::getclientresponsibledetail

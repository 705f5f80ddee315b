// getClientResponsibleBusinesscardList: lists the business cards of one client
// responsible, named by its ID or by a linked system's pair.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/values.hpp"

namespace tools::crm::getclientresponsiblebusinesscardlist {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getClientResponsibleBusinesscardList",
    .description = "取引先担当者名刺一覧を取得する。",
    .group = "crm",
    .operation = "query",
    .path = "/api/crm/get-client-responsible-businesscard-list",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    std::string clientResponsibleID;
    int64_t systemLinkageID = 0;
    std::string linkageIDValue;
    std::optional<int64_t> offset;
    std::optional<int64_t> limit;

    static constexpr auto Fields() {
        return std::tuple{
            F("clientResponsibleID", &Params::clientResponsibleID, OmitEmpty,
              "クライアント担当者ID。システム連携IDといずれかが必須 (UUID)"),
            F("systemLinkageID", &Params::systemLinkageID, OmitEmpty,
              "システム連携ID。クライアント担当者IDといずれかが必須"),
            F("linkageIDValue", &Params::linkageIDValue, OmitEmpty, "連携ID値。システム連携IDがある時は必須"),
            F("offset", &Params::offset, "開始位置。デフォルトは0"),
            F("limit", &Params::limit, "最大取得件数。デフォルトは10"),
        };
    }
};

// ConditionsReq: unlike the list searches, the paging pair follows the
// identifying members inside "conditions".
struct ConditionsReq {
    util::Nullable<std::string> clientResponsibleID;
    util::Nullable<int64_t> systemLinkageID;
    util::Nullable<std::string> linkageIDValue;
    Pagination pagination;

    static constexpr auto Fields() {
        return std::tuple{
            F("clientResponsibleID", &ConditionsReq::clientResponsibleID),
            F("systemLinkageID", &ConditionsReq::systemLinkageID),
            F("linkageIDValue", &ConditionsReq::linkageIDValue),
            F("pagination", &ConditionsReq::pagination),
        };
    }
};

struct ParamReq {
    ConditionsReq conditions;
    static constexpr auto Fields() { return std::tuple{F("conditions", &ParamReq::conditions)}; }
};

// Req is the backend request body.
struct Req {
    ParamReq param;
    static constexpr auto Fields() { return std::tuple{F("param", &Req::param)}; }
};

// createRequestBodyWithParams builds the backend body from |params|.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::crm::getclientresponsiblebusinesscardlist

// deleteClientResponsible: deletes client responsibles, named by client and
// own ID or by linked systems' pairs. Unlike the other CRM tools it checks
// its arguments before it sends anything.
#pragma once

#include <string>

#include "common/error.hpp"
#include "mcp/tool.hpp"
#include "tools/crm/linkage.hpp"
#include "tools/handler.hpp"
#include "tools/values.hpp"

namespace tools::crm::deleteclientresponsible {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "deleteClientResponsible",
    .description = "取引先担当者を削除する。",
    .group = "crm",
    .operation = "update",
    .path = "/api/crm/client-responsible/delete",
    .method = "POST",
    .contentType = "application/json",
};

struct DeleteClientResponsible {
    std::string clientID;
    std::string clientResponsibleID;

    static constexpr auto Fields() {
        return std::tuple{
            F("clientID", &DeleteClientResponsible::clientID, "取引先ID。取引先担当者IDとセットで必須 (UUID)"),
            F("clientResponsibleID", &DeleteClientResponsible::clientResponsibleID,
              "取引先担当者ID。取引先IDとセットで必須 (UUID)"),
        };
    }
};

using DeleteSystemLinkage = SystemLinkage<PairedLinkageTexts>;

struct DeleteClientResponsibleInfo {
    List<DeleteClientResponsible> deleteClientResponsibleList;
    List<DeleteSystemLinkage> deleteSystemLinkageList;
    bool forceDeleteFlag = false;

    static constexpr auto Fields() {
        return std::tuple{
            F("deleteClientResponsibleList", &DeleteClientResponsibleInfo::deleteClientResponsibleList, OmitEmpty,
              "取引先担当者リスト。システム連携情報リストとどちらかが必須"),
            F("deleteSystemLinkageList", &DeleteClientResponsibleInfo::deleteSystemLinkageList, OmitEmpty,
              "システム連携情報リスト。取引先担当者リストとどちらかが必須"),
            F("forceDeleteFlag", &DeleteClientResponsibleInfo::forceDeleteFlag, OmitEmpty, "強制削除フラグ"),
        };
    }
};

// Params are the tool's arguments; the input schema is derived from them.
// The body sends them back whole (EncodeToData), so they are also its shape.
struct Params {
    DeleteClientResponsibleInfo deleteClientResponsibleInfo;

    static constexpr auto Fields() {
        return std::tuple{
            F("deleteClientResponsibleInfo", &Params::deleteClientResponsibleInfo, "取引先担当者削除情報")};
    }
};

// checkParams requires exactly one of the two lists, and every element of
// it complete (a negative linkage ID counts as given); the first failure is
// reported with the element's number, counted from 1.
common::Error checkParams(const Params& params);

// createRequestBodyWithParams checks |params| and wraps them as
// {"param":{"toData":...}}.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::crm::deleteclientresponsible

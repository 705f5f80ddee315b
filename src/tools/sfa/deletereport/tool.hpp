// deleteReport: deletes activity reports named by ID or by system linkage.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/sfa/product_report_linkage.hpp"
#include "tools/values.hpp"

namespace tools::sfa::deletereport {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "deleteReport",
    .description = "SFAレポートを削除する。",
    .group = "sfa",
    .operation = "update",
    .path = "/api/sfa/report/delete",
    .method = "POST",
    .contentType = "application/json",
};

struct DeleteReport {
    std::string reportID;
    static constexpr auto Fields() {
        return std::tuple{
            F("reportID", &DeleteReport::reportID, "レポートID。削除システム連携リストとどちらかが必須 (UUID)")};
    }
};

using DeleteSystemLinkage = productreport::LinkagePair;

struct DeleteReportInfo {
    List<DeleteReport> deleteReportList;
    List<DeleteSystemLinkage> deleteSystemLinkageList;

    static constexpr auto Fields() {
        using D = DeleteReportInfo;
        return std::tuple{
            F("deleteReportList", &D::deleteReportList, OmitEmpty, "削除レポートリスト。削除システム連携リストとどちらかが必須"),
            F("deleteSystemLinkageList", &D::deleteSystemLinkageList, OmitEmpty,
              "削除システム連携リスト。削除レポートリストとどちらかが必須"),
        };
    }
};

// Params are the tool's arguments; the input schema is derived from them.
// The body sends them back whole under "toData".
struct Params {
    DeleteReportInfo deleteReportInfo;

    static constexpr auto Fields() {
        return std::tuple{F("deleteReportInfo", &Params::deleteReportInfo, "レポート削除情報")};
    }
};

// createRequestBodyWithParams builds {"param":{"toData":<params>}}.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::deletereport

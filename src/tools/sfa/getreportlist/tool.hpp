// getReportList: searches activity reports by template, name, action kind,
// content, participating client responsible, reporter and reporter's
// department. The ID arguments are read as UUIDs and sent canonical.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/values.hpp"

namespace tools::sfa::getreportlist {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getReportList",
    .description = "活動報告の一覧を取得する。",
    .group = "sfa",
    .operation = "query",
    .path = "/api/sfa/get-report-list",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
// A search member counts as given when present and not null.
struct Params {
    std::optional<int64_t> offset;
    std::optional<int64_t> limit;
    std::optional<std::string> reportTemplateID;
    std::optional<std::string> reportName;
    std::optional<std::string> actionKindID;
    std::optional<std::string> reportContent;
    std::optional<std::string> participantsClientResponsibleID;
    std::optional<std::string> reporterUserID;
    std::optional<std::string> reporterDepartmentID;

    static constexpr auto Fields() {
        return std::tuple{
            F("offset", &Params::offset, "取得開始位置。デフォルトは0"),
            F("limit", &Params::limit, "取得件数。1以上100以下で指定。デフォルトは10"),
            F("reportTemplateID", &Params::reportTemplateID, OmitEmpty, "レポートテンプレートID (UUID)"),
            F("reportName", &Params::reportName, OmitEmpty, "レポート名"),
            F("actionKindID", &Params::actionKindID, OmitEmpty, "アクション種別ID (UUID)"),
            F("reportContent", &Params::reportContent, OmitEmpty, "報告内容"),
            F("participantsClientResponsibleID", &Params::participantsClientResponsibleID, OmitEmpty,
              "参加情報の取引先担当者ID (UUID)"),
            F("reporterUserID", &Params::reporterUserID, OmitEmpty, "報告者のユーザーID (UUID)"),
            F("reporterDepartmentID", &Params::reporterDepartmentID, OmitEmpty, "報告者の所属部署の組織ID (UUID)"),
        };
    }
};

struct ParticipantsReq {
    std::string clientResponsibleID;
    static constexpr auto Fields() {
        return std::tuple{F("clientResponsibleID", &ParticipantsReq::clientResponsibleID)};
    }
};

// SearchConditionsReq leaves out every member whose argument was not given;
// a given empty text is still written.
struct SearchConditionsReq {
    std::optional<std::string> reportTemplateID;
    std::optional<std::string> reportName;
    std::optional<std::string> actionKindID;
    std::optional<std::string> reportContent;
    std::optional<ParticipantsReq> participants;
    std::optional<std::string> reporterUserID;
    std::optional<std::string> reporterDepartmentID;

    static constexpr auto Fields() {
        using S = SearchConditionsReq;
        return std::tuple{F("reportTemplateID", &S::reportTemplateID, OmitEmpty),
                          F("reportName", &S::reportName, OmitEmpty),
                          F("actionKindID", &S::actionKindID, OmitEmpty),
                          F("reportContent", &S::reportContent, OmitEmpty),
                          F("participants", &S::participants, OmitEmpty),
                          F("reporterUserID", &S::reporterUserID, OmitEmpty),
                          F("reporterDepartmentID", &S::reporterDepartmentID, OmitEmpty)};
    }
};

struct OptionalConditionsReq {
    SearchConditionsReq searchConditions;
    static constexpr auto Fields() {
        return std::tuple{F("searchConditions", &OptionalConditionsReq::searchConditions)};
    }
};

struct RequiredConditionsReq {
    Pagination pagination;
    static constexpr auto Fields() { return std::tuple{F("pagination", &RequiredConditionsReq::pagination)}; }
};

struct ParamReq {
    RequiredConditionsReq requiredConditions;
    OptionalConditionsReq optionalConditions;
    static constexpr auto Fields() {
        return std::tuple{F("requiredConditions", &ParamReq::requiredConditions),
                          F("optionalConditions", &ParamReq::optionalConditions)};
    }
};

// Req is the backend request body.
struct Req {
    ParamReq param;
    static constexpr auto Fields() { return std::tuple{F("param", &Req::param)}; }
};

// createRequestBodyWithParams builds the backend body from |params|. The
// given ID arguments are parsed in the order reportTemplateID, actionKindID,
// participantsClientResponsibleID, reporterUserID, reporterDepartmentID; the
// first that fails is the error and nothing is sent.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::getreportlist

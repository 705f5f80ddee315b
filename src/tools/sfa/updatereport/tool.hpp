// updateReport: updates an activity report named by its ID or by a system
// linkage. Members, participants and linked orders are objects that may
// carry a delete flag; the linked orders are objects here, not ID texts.
#pragma once

#include <optional>
#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/item.hpp"
#include "tools/sfa/product_report_linkage.hpp"
#include "tools/values.hpp"

namespace tools::sfa::updatereport {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "updateReport",
    .description = "SFAレポートを更新する。",
    .group = "sfa",
    .operation = "update",
    .path = "/api/sfa/report/update",
    .method = "POST",
    .contentType = "application/json",
};

struct ReportInfo {
    std::string reportID;
    static constexpr auto Fields() { return std::tuple{F("reportID", &ReportInfo::reportID, "レポートID (UUID)")}; }
};

// SystemLinkageInfo serves both as the pair that names the report and as
// the elements of systemLinkageInfoList.
using SystemLinkageInfo = productreport::LinkagePair;

struct UserUpdate {
    std::string userID;
    bool deleteFlag = false;
    static constexpr auto Fields() {
        return std::tuple{F("userID", &UserUpdate::userID, "ユーザーID (UUID)"),
                          F("deleteFlag", &UserUpdate::deleteFlag, OmitEmpty, "削除フラグ")};
    }
};

struct OrganizationUpdate {
    std::string organizationID;
    bool deleteFlag = false;
    static constexpr auto Fields() {
        return std::tuple{F("organizationID", &OrganizationUpdate::organizationID, "組織ID (UUID)"),
                          F("deleteFlag", &OrganizationUpdate::deleteFlag, OmitEmpty, "削除フラグ")};
    }
};

struct MemberUpdateData {
    List<UserUpdate> userList;
    List<OrganizationUpdate> organizationList;
    static constexpr auto Fields() {
        return std::tuple{F("userList", &MemberUpdateData::userList, OmitEmpty, "ユーザーリスト"),
                          F("organizationList", &MemberUpdateData::organizationList, OmitEmpty, "組織リスト")};
    }
};

struct ParticipantsInfoUpdate {
    std::string clientResponsibleID;
    std::string clientID;
    bool deleteFlag = false;
    static constexpr auto Fields() {
        using P = ParticipantsInfoUpdate;
        return std::tuple{F("clientResponsibleID", &P::clientResponsibleID, OmitEmpty, "取引先担当者ID (UUID)"),
                          F("clientID", &P::clientID, OmitEmpty, "取引先ID (UUID)"),
                          F("deleteFlag", &P::deleteFlag, OmitEmpty, "削除フラグ")};
    }
};

struct LinkingOrderIDUpdate {
    std::string orderID;
    bool deleteFlag = false;
    static constexpr auto Fields() {
        return std::tuple{F("orderID", &LinkingOrderIDUpdate::orderID, "案件ID (UUID)"),
                          F("deleteFlag", &LinkingOrderIDUpdate::deleteFlag, OmitEmpty, "削除フラグ")};
    }
};

struct ReportUpdateInfo {
    std::optional<ReportInfo> reportInfo;
    std::optional<SystemLinkageInfo> systemLinkageInfo;
    bool draftFlag = false;
    std::optional<MemberUpdateData> participantMember;
    std::optional<MemberUpdateData> readerMember;
    List<item::ReportItem> reportItemList;
    List<ParticipantsInfoUpdate> participantsInfoList;
    List<LinkingOrderIDUpdate> linkingOrderIDList;
    List<SystemLinkageInfo> systemLinkageInfoList;

    static constexpr auto Fields() {
        using R = ReportUpdateInfo;
        return std::tuple{
            F("reportInfo", &R::reportInfo, OmitEmpty, "レポート情報。システム連携情報とどちらかが必須"),
            F("systemLinkageInfo", &R::systemLinkageInfo, OmitEmpty, "システム連携情報。レポート情報とどちらかが必須"),
            F("draftFlag", &R::draftFlag, "下書きフラグ"),
            F("participantMember", &R::participantMember, OmitEmpty, "参加メンバー"),
            F("readerMember", &R::readerMember, OmitEmpty, "閲覧メンバー"),
            F("reportItemList", &R::reportItemList, OmitEmpty, "レポート項目リスト"),
            F("participantsInfoList", &R::participantsInfoList, OmitEmpty, "参加者情報リスト"),
            F("linkingOrderIDList", &R::linkingOrderIDList, OmitEmpty, "連携案件IDリスト (UUID)"),
            F("systemLinkageInfoList", &R::systemLinkageInfoList, OmitEmpty, "システム連携情報リスト"),
        };
    }
};

// Params are the tool's arguments; the input schema is derived from them.
// The body sends them back whole under "toData".
struct Params {
    ReportUpdateInfo reportUpdateInfo;

    static constexpr auto Fields() {
        return std::tuple{F("reportUpdateInfo", &Params::reportUpdateInfo, "レポート更新情報")};
    }

    // SchemaOverrides are the schema overrides: Datetime titled "日時".
    static Overrides SchemaOverrides();
};

// createRequestBodyWithParams builds {"param":{"toData":<params>}}.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::updatereport

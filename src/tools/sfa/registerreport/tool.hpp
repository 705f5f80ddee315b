// registerReport: registers an activity report from a template: its item
// values, participating and reading members, participants, linked orders
// (a list of order ID texts) and the report's IDs in linked systems.
#pragma once

#include <optional>
#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/item.hpp"
#include "tools/sfa/product_report_linkage.hpp"
#include "tools/values.hpp"

namespace tools::sfa::registerreport {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "registerReport",
    .description = "SFAレポートを登録する。",
    .group = "sfa",
    .operation = "update",
    .path = "/api/sfa/report/register",
    .method = "POST",
    .contentType = "application/json",
};

struct User {
    std::string userID;
    static constexpr auto Fields() { return std::tuple{F("userID", &User::userID, "ユーザーID (UUID)")}; }
};

struct Organization {
    std::string organizationID;
    static constexpr auto Fields() {
        return std::tuple{F("organizationID", &Organization::organizationID, "組織ID (UUID)")};
    }
};

struct MemberRegisterData {
    List<User> userList;
    List<Organization> organizationList;
    static constexpr auto Fields() {
        return std::tuple{F("userList", &MemberRegisterData::userList, OmitEmpty, "ユーザーリスト"),
                          F("organizationList", &MemberRegisterData::organizationList, OmitEmpty, "組織リスト")};
    }
};

struct ParticipantsInfo {
    std::string clientResponsibleID;
    std::string clientID;
    static constexpr auto Fields() {
        return std::tuple{
            F("clientResponsibleID", &ParticipantsInfo::clientResponsibleID, OmitEmpty, "取引先担当者ID (UUID)"),
            F("clientID", &ParticipantsInfo::clientID, OmitEmpty, "取引先ID (UUID)")};
    }
};

using SystemLinkageInfo = productreport::RegisterLinkage;

struct ReportRegisterInfo {
    std::string reportTemplateID;
    bool draftFlag = false;
    std::optional<MemberRegisterData> participantMember;
    std::optional<MemberRegisterData> readerMember;
    List<item::ReportItem> reportItemList;
    List<ParticipantsInfo> participantsInfoList;
    List<std::string> linkingOrderIDList;
    List<SystemLinkageInfo> systemLinkageInfoList;

    static constexpr auto Fields() {
        using R = ReportRegisterInfo;
        return std::tuple{
            F("reportTemplateID", &R::reportTemplateID, "レポートテンプレートID (UUID)"),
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
    ReportRegisterInfo reportRegisterInfo;

    static constexpr auto Fields() {
        return std::tuple{F("reportRegisterInfo", &Params::reportRegisterInfo, "レポート登録情報")};
    }

    // SchemaOverrides are the schema overrides: Datetime titled "日時".
    static Overrides SchemaOverrides();
};

// createRequestBodyWithParams builds {"param":{"toData":<params>}}.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::registerreport

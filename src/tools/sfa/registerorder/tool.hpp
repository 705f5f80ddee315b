// registerOrder: creates an order (sales case) from a template, with its
// members, item values, participants and proposal products. The argument
// record goes back to the backend whole; which members go together is the
// backend's rule.
#pragma once

#include <cstdint>
#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/item.hpp"
#include "tools/values.hpp"

namespace tools::sfa::registerorder {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "registerOrder",
    .description = "案件を登録する。",
    .group = "sfa",
    .operation = "update",
    .path = "/api/sfa/order/register",
    .method = "POST",
    .contentType = "application/json",
};

struct UserMember {
    std::string userID;
    static constexpr auto Fields() { return std::tuple{F("userID", &UserMember::userID, "ユーザーID (UUID)")}; }
};

struct OrgMember {
    std::string organizationID;
    static constexpr auto Fields() {
        return std::tuple{F("organizationID", &OrgMember::organizationID, "組織ID (UUID)")};
    }
};

// MemberRegisterData keeps both lists always: a list given as null is sent
// as null, an empty one as [].
struct MemberRegisterData {
    List<UserMember> userList;
    List<OrgMember> organizationList;
    static constexpr auto Fields() {
        return std::tuple{F("userList", &MemberRegisterData::userList, "ユーザーリスト"),
                          F("organizationList", &MemberRegisterData::organizationList, "組織リスト")};
    }
};

struct OrderParticipant {
    std::string clientResponsibleID;
    int64_t clientResponsibleRole = 0;
    static constexpr auto Fields() {
        return std::tuple{F("clientResponsibleID", &OrderParticipant::clientResponsibleID, "取引先担当者ID (UUID)"),
                          F("clientResponsibleRole", &OrderParticipant::clientResponsibleRole, "役割ID")};
    }
};

// ProposalProductInfo writes every member, 0 and false included.
struct ProposalProductInfo {
    std::string productID;
    double costPrice = 0;
    double salesPrice = 0;
    int64_t quantity = 0;
    double discount = 0;
    bool subscriptionFlag = false;
    int64_t subscriptionTerm = 0;
    static constexpr auto Fields() {
        using P = ProposalProductInfo;
        return std::tuple{
            F("productID", &P::productID, "商品ID (UUID)"),
            F("costPrice", &P::costPrice, "原価"),
            F("salesPrice", &P::salesPrice, "販売価格"),
            F("quantity", &P::quantity, "数量"),
            F("discount", &P::discount, "値引き"),
            F("subscriptionFlag", &P::subscriptionFlag, "サブスクリプションフラグ"),
            F("subscriptionTerm", &P::subscriptionTerm, "サブスクリプション契約期間"),
        };
    }
};

struct SystemLinkageInfo {
    int64_t systemLinkageID = 0;
    std::string linkageIDValue;
    static constexpr auto Fields() {
        return std::tuple{F("systemLinkageID", &SystemLinkageInfo::systemLinkageID, "システム連携ID"),
                          F("linkageIDValue", &SystemLinkageInfo::linkageIDValue, "連携ID値")};
    }
};

struct OrderRegisterInfo {
    std::string orderTemplateID;
    MemberRegisterData participantMember;
    MemberRegisterData readerMember;
    List<item::OrderItem> orderItemList;
    List<OrderParticipant> orderParticipantList;
    List<ProposalProductInfo> proposalProductInfoList;
    List<SystemLinkageInfo> systemLinkageInfoList;
    static constexpr auto Fields() {
        using R = OrderRegisterInfo;
        return std::tuple{
            F("orderTemplateID", &R::orderTemplateID, "案件テンプレートID (UUID)"),
            F("participantMember", &R::participantMember, "関係メンバー"),
            F("readerMember", &R::readerMember, "閲覧メンバー"),
            F("orderItemList", &R::orderItemList, "案件項目リスト"),
            F("orderParticipantList", &R::orderParticipantList, "案件参加者リスト"),
            F("proposalProductInfoList", &R::proposalProductInfoList, "提案商品情報リスト"),
            F("systemLinkageInfoList", &R::systemLinkageInfoList, OmitEmpty, "システム連携情報リスト"),
        };
    }
};

// Params are the tool's arguments; the input schema is derived from them.
// The body is the same record under param.toData.
struct Params {
    OrderRegisterInfo orderRegisterInfo;
    static constexpr auto Fields() {
        return std::tuple{F("orderRegisterInfo", &Params::orderRegisterInfo, "案件登録情報")};
    }

    // SchemaOverrides are the schema overrides: Datetime titled "日時".
    static Overrides SchemaOverrides();
};

// createRequestBodyWithParams writes |params| whole under param.toData.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::registerorder

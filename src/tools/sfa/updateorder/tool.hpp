// updateOrder: changes an order, named by its ID or by a linked system's
// record. Members, participants and proposal products are added, or removed
// with their delete flag. The argument record goes back to the backend
// whole; which members go together is the backend's rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/item.hpp"
#include "tools/values.hpp"

namespace tools::sfa::updateorder {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "updateOrder",
    .description = "案件を更新する。",
    .group = "sfa",
    .operation = "update",
    .path = "/api/sfa/order/update",
    .method = "POST",
    .contentType = "application/json",
};

struct OrderInfo {
    std::string orderID;
    static constexpr auto Fields() { return std::tuple{F("orderID", &OrderInfo::orderID, "案件ID (UUID)")}; }
};

// SystemLinkageInfo names the order (systemLinkageInfo) and is also an
// element of systemLinkageInfoList; a linkage ID of 0 is left out.
struct SystemLinkageInfo {
    int64_t systemLinkageID = 0;
    std::string linkageIDValue;
    static constexpr auto Fields() {
        return std::tuple{F("systemLinkageID", &SystemLinkageInfo::systemLinkageID, OmitEmpty,
                            "システム連携ID。連携ID値とセットで必須"),
                          F("linkageIDValue", &SystemLinkageInfo::linkageIDValue, OmitEmpty,
                            "連携ID値。システム連携IDとセットで必須")};
    }
};

// A delete flag is written only when set.
struct UserMember {
    std::string userID;
    bool deleteFlag = false;
    static constexpr auto Fields() {
        return std::tuple{F("userID", &UserMember::userID, "ユーザーID (UUID)"),
                          F("deleteFlag", &UserMember::deleteFlag, OmitEmpty, "削除フラグ")};
    }
};

struct OrgMember {
    std::string organizationID;
    bool deleteFlag = false;
    static constexpr auto Fields() {
        return std::tuple{F("organizationID", &OrgMember::organizationID, "組織ID (UUID)"),
                          F("deleteFlag", &OrgMember::deleteFlag, OmitEmpty, "削除フラグ")};
    }
};

struct MemberUpdateData {
    List<UserMember> userList;
    List<OrgMember> organizationList;
    static constexpr auto Fields() {
        return std::tuple{F("userList", &MemberUpdateData::userList, "ユーザーリスト"),
                          F("organizationList", &MemberUpdateData::organizationList, "組織リスト")};
    }
};

struct OrderParticipant {
    std::string clientResponsibleID;
    bool deleteFlag = false;
    int64_t clientResponsibleRole = 0;
    static constexpr auto Fields() {
        return std::tuple{F("clientResponsibleID", &OrderParticipant::clientResponsibleID, "取引先担当者ID (UUID)"),
                          F("deleteFlag", &OrderParticipant::deleteFlag, OmitEmpty, "削除フラグ"),
                          F("clientResponsibleRole", &OrderParticipant::clientResponsibleRole, "役割ID")};
    }
};

// ProposalProductInfo names an existing proposal product by
// proposalProductID or a new one by productID; the figures are always
// written, 0 and false included.
struct ProposalProductInfo {
    std::string proposalProductID;
    bool deleteFlag = false;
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
            F("proposalProductID", &P::proposalProductID, OmitEmpty, "提案商品ID (UUID)"),
            F("deleteFlag", &P::deleteFlag, OmitEmpty, "削除フラグ"),
            F("productID", &P::productID, OmitEmpty, "商品ID (UUID)"),
            F("costPrice", &P::costPrice, "原価"),
            F("salesPrice", &P::salesPrice, "販売価格"),
            F("quantity", &P::quantity, "数量"),
            F("discount", &P::discount, "値引き"),
            F("subscriptionFlag", &P::subscriptionFlag, "サブスクリプションフラグ"),
            F("subscriptionTerm", &P::subscriptionTerm, "サブスクリプション契約期間"),
        };
    }
};

struct OrderUpdateInfo {
    std::optional<OrderInfo> orderInfo;
    std::optional<SystemLinkageInfo> systemLinkageInfo;
    MemberUpdateData participantMember;
    MemberUpdateData readerMember;
    List<item::OrderItem> orderItemList;
    List<OrderParticipant> orderParticipantList;
    List<ProposalProductInfo> proposalProductInfoList;
    List<SystemLinkageInfo> systemLinkageInfoList;
    static constexpr auto Fields() {
        using U = OrderUpdateInfo;
        return std::tuple{
            F("orderInfo", &U::orderInfo, OmitEmpty, "案件情報。システム連携情報とどちらかが必須"),
            F("systemLinkageInfo", &U::systemLinkageInfo, OmitEmpty, "システム連携情報。案件情報とどちらかが必須"),
            F("participantMember", &U::participantMember, "関係メンバー"),
            F("readerMember", &U::readerMember, "閲覧メンバー"),
            F("orderItemList", &U::orderItemList, "案件項目リスト"),
            F("orderParticipantList", &U::orderParticipantList, "案件参加者リスト"),
            F("proposalProductInfoList", &U::proposalProductInfoList, "提案商品情報リスト"),
            F("systemLinkageInfoList", &U::systemLinkageInfoList, OmitEmpty, "システム連携情報リスト"),
        };
    }
};

// Params are the tool's arguments; the input schema is derived from them.
// The body is the same record under param.toData.
struct Params {
    OrderUpdateInfo orderUpdateInfo;
    static constexpr auto Fields() {
        return std::tuple{F("orderUpdateInfo", &Params::orderUpdateInfo, "案件更新情報")};
    }

    // SchemaOverrides are the schema overrides: Datetime titled "日時".
    static Overrides SchemaOverrides();
};

// createRequestBodyWithParams writes |params| whole under param.toData.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::updateorder

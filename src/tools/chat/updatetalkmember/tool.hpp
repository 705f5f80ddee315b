// updateTalkMember: replaces a talk's members.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"

namespace tools::chat::updatetalkmember {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "updateTalkMember",
    .description = "トークのメンバーを更新する。",
    .group = "chat",
    .operation = "update",
    .path = "/api/chat/update-talk-member",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    std::string talkId;
    List<std::string> userList;
    List<std::string> organizationList;

    static constexpr auto Fields() {
        return std::tuple{
            F("talkId", &Params::talkId, "トークID (UUID)"),
            F("userList", &Params::userList, OmitEmpty, "メンバーにするユーザーのIDリスト (UUID)"),
            F("organizationList", &Params::organizationList, OmitEmpty, "メンバーにする組織のIDリスト (UUID)"),
        };
    }
};

// MemberReq passes both lists as sent: null when left out, [] when empty.
struct MemberReq {
    List<std::string> UserList;
    List<std::string> OrganizationList;
    static constexpr auto Fields() {
        return std::tuple{F("UserList", &MemberReq::UserList), F("OrganizationList", &MemberReq::OrganizationList)};
    }
};

struct UtilizationControlReq {
    MemberReq Member;
    static constexpr auto Fields() { return std::tuple{F("Member", &UtilizationControlReq::Member)}; }
};

struct ToDataReq {
    std::string TalkID;
    UtilizationControlReq UtilizationControl;
    static constexpr auto Fields() {
        return std::tuple{F("TalkID", &ToDataReq::TalkID), F("UtilizationControl", &ToDataReq::UtilizationControl)};
    }
};

struct ParamReq {
    ToDataReq ToData;
    static constexpr auto Fields() { return std::tuple{F("ToData", &ParamReq::ToData)}; }
};

// Req is the backend request body.
struct Req {
    ParamReq Param;
    static constexpr auto Fields() { return std::tuple{F("Param", &Req::Param)}; }
};

// createRequestBodyWithParams builds the backend body from |params|.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::chat::updatetalkmember

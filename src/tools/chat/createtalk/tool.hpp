// createTalkOrProcedure: creates a talk directly when no icon is given, and
// otherwise hands out the procedure that uploads the icon with the talk.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "rest/relay_routes.hpp"
#include "tools/chat/procedure.hpp"
#include "tools/chat/types.hpp"
#include "tools/handler.hpp"
#include "util/nullable.hpp"

namespace tools::chat::createtalk {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "createTalkOrProcedure",
    .description = "アイコンがない場合は新しいトークを作成し、アイコンがある場合はトークの作成手順を取得する。",
    .group = "chat",
    .operation = "update",
    .path = rest::kCreateTalkRoute.apiPath,
    .method = "POST",
    .contentType = "multipart/form-data",
};

// kProcedure holds the procedure's texts and relay route.
inline constexpr Procedure kProcedure{
    .heading = "トークを作成するには以下の手順を実行してください。",
    .controlFile = "create-talk.json",
    .relayPath = rest::kCreateTalkRoute.routePath,
};

using OsType = chat::OsType;

// Params are the tool's arguments; the input schema is derived from them.
// osType is required although only the procedure uses it.
struct Params {
    OsType osType;
    std::string talkName;
    std::string talkDescription;
    TalkLabelColor talkLabelColor;
    std::string talkIconFilePath;
    List<std::string> talkTags;
    List<std::string> userList;
    List<std::string> organizationList;

    static constexpr auto Fields() {
        return std::tuple{
            F("osType", &Params::osType, "OSの種類"),
            F("talkName", &Params::talkName, "トーク名"),
            F("talkDescription", &Params::talkDescription, OmitEmpty, "トークの説明"),
            F("talkLabelColor", &Params::talkLabelColor, OmitEmpty, "トークのラベルカラー"),
            F("talkIconFilePath", &Params::talkIconFilePath, OmitEmpty, "トークアイコンのファイルパス"),
            F("talkTags", &Params::talkTags, OmitEmpty, "トークのタグ"),
            F("userList", &Params::userList, OmitEmpty, "メンバーにするユーザーのIDリスト (UUID)"),
            F("organizationList", &Params::organizationList, OmitEmpty, "メンバーにする組織のIDリスト (UUID)"),
        };
    }

    // SchemaOverrides are the schema overrides of OsType and TalkLabelColor.
    static Overrides SchemaOverrides();
};

struct PropertiesReq {
    std::string TalkName;
    std::string TalkDescription;
    util::Nullable<std::string> TalkLabel;
    static constexpr auto Fields() {
        return std::tuple{F("TalkName", &PropertiesReq::TalkName),
                          F("TalkDescription", &PropertiesReq::TalkDescription, OmitEmpty),
                          F("TalkLabel", &PropertiesReq::TalkLabel)};
    }
};

struct TalkReq {
    PropertiesReq Properties;
    std::string TalkIconFileName;  // procedure only
    List<std::string> TalkTagList;
    static constexpr auto Fields() {
        return std::tuple{F("Properties", &TalkReq::Properties),
                          F("TalkIconFileName", &TalkReq::TalkIconFileName, OmitEmpty),
                          F("TalkTagList", &TalkReq::TalkTagList)};
    }
};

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

// Req is the control document.
struct Req {
    TalkReq Talk;
    UtilizationControlReq UtilizationControl;
    static constexpr auto Fields() {
        return std::tuple{F("Talk", &Req::Talk), F("UtilizationControl", &Req::UtilizationControl)};
    }
};

// createMultipartBodyWithParams is the procedure's control document, naming the icon file.
common::Result<std::string> createMultipartBodyWithParams(const Params& params);

// createMultipartBodyWithNoIconParams is the direct body: Control, then an empty Original.
common::Result<DirectBody> createMultipartBodyWithNoIconParams(const Params& params);

// createCurlCommand is the command that uploads the icon under |ticket|.
std::string createCurlCommand(const Params& params, const Context& ctx, std::string_view ticket);

// ToolHandler creates the talk when the icon path is blank, else returns the procedure.
CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params);

}  // namespace tools::chat::createtalk

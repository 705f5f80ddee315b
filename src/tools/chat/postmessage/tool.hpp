// postMessage: posts a text message, optionally with mentions, as a reply
// and with link previews.
#pragma once

#include <string>
#include <vector>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"

namespace tools::chat::postmessage {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "postMessage",
    .description = "テキストメッセージを投稿する。",
    .group = "chat",
    .operation = "update",
    .path = "/api/chat/post-message",
    .method = "POST",
    .contentType = "application/json",
};

// Mention is one entry of the mention list.
struct Mention {
    std::string mentionString;
    std::string loginId;

    static constexpr auto Fields() {
        return std::tuple{F("mentionString", &Mention::mentionString, "メンション文字列"),
                          F("loginId", &Mention::loginId, "ログインID")};
    }
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    std::string talkId;
    std::string text;
    List<Mention> mentionList;
    std::string replyMessageId;
    List<std::string> ogpLinkList;
    bool recordReadFlag = false;

    static constexpr auto Fields() {
        return std::tuple{
            F("talkId", &Params::talkId, "トークID (UUID)"),
            F("text", &Params::text, "投稿するメッセージ"),
            F("mentionList", &Params::mentionList, OmitEmpty, "メンションリスト"),
            F("replyMessageId", &Params::replyMessageId, OmitEmpty, "返信先のメッセージID (UUID)"),
            F("ogpLinkList", &Params::ogpLinkList, OmitEmpty, "OGPリンクのリスト"),
            F("recordReadFlag", &Params::recordReadFlag, OmitEmpty, "メッセージを既読にするかどうか"),
        };
    }
};

struct MentionReq {
    std::string MentionString;
    std::string LoginID;
    static constexpr auto Fields() {
        return std::tuple{F("MentionString", &MentionReq::MentionString), F("LoginID", &MentionReq::LoginID)};
    }
};

struct MessageDataReq {
    std::string Text;
    std::vector<std::string> OgpLinkList;
    static constexpr auto Fields() {
        return std::tuple{F("Text", &MessageDataReq::Text), F("OgpLinkList", &MessageDataReq::OgpLinkList, OmitEmpty)};
    }
};

struct ToDataReq {
    std::string TalkID;
    std::vector<MentionReq> MentionList;
    std::string ReplyMessageID;
    MessageDataReq MessageData;
    bool RecordReadFlag = false;
    static constexpr auto Fields() {
        return std::tuple{F("TalkID", &ToDataReq::TalkID), F("MentionList", &ToDataReq::MentionList, OmitEmpty),
                          F("ReplyMessageID", &ToDataReq::ReplyMessageID, OmitEmpty),
                          F("MessageData", &ToDataReq::MessageData), F("RecordReadFlag", &ToDataReq::RecordReadFlag)};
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

}  // namespace tools::chat::postmessage

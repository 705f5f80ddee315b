#include "tools/chat/postmessage/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::postmessage_test {
namespace {

const std::string kPath = "/api/chat/post-message";

const ToolCase kCalls[] = {
    {.name = "TextOnly",
     .tool = "postMessage",
     .args = R"({"talkId":"t","text":"hi"})",
     .path = kPath,
     .body = R"({"Param":{"ToData":{"TalkID":"t","MessageData":{"Text":"hi"},"RecordReadFlag":false}}})"},
    {.name = "EmptyListsLeftOut",
     .tool = "postMessage",
     .args = R"({"talkId":"t","text":"","mentionList":[],"ogpLinkList":null,"replyMessageId":""})",
     .path = kPath,
     .body = R"({"Param":{"ToData":{"TalkID":"t","MessageData":{"Text":""},"RecordReadFlag":false}}})"},
    {.name = "AllGiven",
     .tool = "postMessage",
     .args = R"({"talkId":"t","text":"x","mentionList":[{"mentionString":"@b","loginId":"b"},)"
             R"({"loginId":"a","mentionString":"@a"}],"replyMessageId":"m","ogpLinkList":["https://e.test/?a=1&b=2"],)"
             R"("recordReadFlag":true})",
     .path = kPath,
     .body = R"({"Param":{"ToData":{"TalkID":"t","MentionList":[{"MentionString":"@b","LoginID":"b"},)"
             R"({"MentionString":"@a","LoginID":"a"}],"ReplyMessageID":"m","MessageData":{"Text":"x",)"
             R"("OgpLinkList":["https://e.test/?a=1\u0026b=2"]},"RecordReadFlag":true}}})"},
    {.name = "TextEscapes",
     .tool = "postMessage",
     .args = R"({"talkId":"t","text":" 1 < 2 && \"q\"\n\t\u2028 "})",
     .path = kPath,
     .body = R"({"Param":{"ToData":{"TalkID":"t","MessageData":{"Text":" 1 \u003c 2 \u0026\u0026 \"q\"\n\t\u2028 "},)"
             R"("RecordReadFlag":false}}})"},
    {.name = "MentionWithoutLoginId",
     .tool = "postMessage",
     .args = R"({"talkId":"t","text":"x","mentionList":[{"mentionString":"@a"}]})",
     .path = "",
     .body = "",
     .error = R"(validating "arguments": required: member "mentionList[0]" lacks the members ["loginId"])"},
    {.name = "MissingText",
     .tool = "postMessage",
     .args = R"({"talkId":"t"})",
     .path = "",
     .body = "",
     .error = R"(validating "arguments": required: arguments lacks the members ["text"])"},
};

INSTANTIATE_TEST_SUITE_P(PostMessage, ToolCall, ::testing::ValuesIn(kCalls), CaseName);

INSTANTIATE_TEST_SUITE_P(
    PostMessage, ToolSchema,
    ::testing::Values(SchemaCase{
        "postMessage", "テキストメッセージを投稿する。",
        R"({"type":"object","properties":{)"
        R"j("talkId":{"type":"string","description":"トークID (UUID)"},)j"
        R"("text":{"type":"string","description":"投稿するメッセージ"},)"
        R"("mentionList":{"type":["null","array"],"items":{"type":"object","properties":{)"
        R"("mentionString":{"type":"string","description":"メンション文字列"},)"
        R"("loginId":{"type":"string","description":"ログインID"}},)"
        R"("required":["mentionString","loginId"],"additionalProperties":false},"description":"メンションリスト"},)"
        R"j("replyMessageId":{"type":"string","description":"返信先のメッセージID (UUID)"},)j"
        R"("ogpLinkList":{"type":["null","array"],"items":{"type":"string"},"description":"OGPリンクのリスト"},)"
        R"("recordReadFlag":{"type":"boolean","description":"メッセージを既読にするかどうか"}},)"
        R"("required":["talkId","text"],"additionalProperties":false})"}),
    SchemaName);

}  // namespace
}  // namespace tools::testkit::postmessage_test

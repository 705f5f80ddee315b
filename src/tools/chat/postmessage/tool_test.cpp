#include "tools/chat/postmessage/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::postmessage_test {
namespace {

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

#include "tools/chat/postmessageimage/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::postmessageimage_test {
namespace {

INSTANTIATE_TEST_SUITE_P(
    PostMessageImage, ToolSchema,
    ::testing::Values(SchemaCase{
        "postMessageImageProcedure", "画像を投稿するための手順を取得する。",
        R"({"type":"object","properties":{)"
        R"("osType":{"type":"string","title":"OSタイプ","description":"OSの種類","enum":["windows","linux","darwin"]},)"
        R"j("talkID":{"type":"string","description":"トークID (UUID)"},)j"
        R"j("replyMessageID":{"type":"string","description":"返信対象のメッセージID (UUID)"},)j"
        R"("filePath":{"type":"string","description":"ファイルパス"},)"
        R"("recordReadFlag":{"type":"boolean","description":"メッセージの閲覧状況を記録するか"},)"
        R"("thumbnailImagePath":{"type":"string","description":"サムネイル画像のファイルパス"}},)"
        R"("required":["osType","talkID","filePath"],"additionalProperties":false})"}),
    SchemaName);

}  // namespace
}  // namespace tools::testkit::postmessageimage_test

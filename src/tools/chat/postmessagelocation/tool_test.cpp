#include "tools/chat/postmessagelocation/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::postmessagelocation_test {
namespace {

INSTANTIATE_TEST_SUITE_P(
    PostMessageLocation, ToolSchema,
    ::testing::Values(SchemaCase{
        "postMessageLocationOrProcedure",
        "マップ画像がない場合は位置情報を投稿し、マップ画像がある場合は位置情報の投稿手順を取得する。",
        R"({"type":"object","properties":{)"
        R"("osType":{"type":"string","title":"OSタイプ","description":"OSの種類","enum":["windows","linux","darwin"]},)"
        R"j("talkID":{"type":"string","description":"トークID (UUID)"},)j"
        R"j("replyMessageID":{"type":"string","description":"返信対象のメッセージID (UUID)"},)j"
        R"("recordReadFlag":{"type":"boolean","description":"メッセージの閲覧状況を記録するか"},)"
        R"("latitude":{"type":"number","description":"緯度"},)"
        R"("longitude":{"type":"number","description":"経度"},)"
        R"("altitude":{"type":"number","description":"高度"},)"
        R"("accuracy":{"type":"number","description":"精度"},)"
        R"("addressText":{"type":"string","description":"住所テキスト"},)"
        R"("filePath":{"type":"string","description":"地図画像のファイルパス"}},)"
        R"("required":["osType","talkID","latitude","longitude"],"additionalProperties":false})"}),
    SchemaName);

}  // namespace
}  // namespace tools::testkit::postmessagelocation_test

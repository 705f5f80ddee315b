#include "tools/chat/createtalk/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::createtalk_test {
namespace {

INSTANTIATE_TEST_SUITE_P(
    CreateTalk, ToolSchema,
    ::testing::Values(SchemaCase{
        "createTalkOrProcedure",
        "アイコンがない場合は新しいトークを作成し、アイコンがある場合はトークの作成手順を取得する。",
        R"({"type":"object","properties":{)"
        R"("osType":{"type":"string","title":"OSタイプ","description":"OSの種類","enum":["windows","linux","darwin"]},)"
        R"("talkName":{"type":"string","description":"トーク名"},)"
        R"("talkDescription":{"type":"string","description":"トークの説明"},)"
        R"("talkLabelColor":{"type":"string","title":"トークのラベル色","description":"トークのラベルカラー",)"
        R"("enum":["","#5b5e66","#3b93f1","#ff7700","#00a65e","#d93d3b","#8a6bbe","#a8abb4","#00315c","#fcb529",)"
        R"("#74bf4b","#ffb3ad","#c08600"]},)"
        R"("talkIconFilePath":{"type":"string","description":"トークアイコンのファイルパス"},)"
        R"("talkTags":{"type":["null","array"],"items":{"type":"string"},"description":"トークのタグ"},)"
        R"j("userList":{"type":["null","array"],"items":{"type":"string"},"description":"メンバーにするユーザーのIDリスト (UUID)"},)j"
        R"j("organizationList":{"type":["null","array"],"items":{"type":"string"},"description":"メンバーにする組織のIDリスト (UUID)"}},)j"
        R"("required":["osType","talkName"],"additionalProperties":false})"}),
    SchemaName);

}  // namespace
}  // namespace tools::testkit::createtalk_test

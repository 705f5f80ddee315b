#include "tools/chat/gettalklist/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::gettalklist_test {
namespace {

INSTANTIATE_TEST_SUITE_P(
    GetTalkList, ToolSchema,
    ::testing::Values(SchemaCase{
        "getTalkList", "トーク一覧を取得する。",
        R"({"type":"object","properties":{)"
        R"("searchKeyword":{"type":"string","description":"検索キーワード"},)"
        R"("startingDate":{"type":"string","title":"最終投稿日の開始日時","description":"最終投稿日の開始日時。デフォルトは現在","format":"date"},)"
        R"("beforeOrAfter":{"type":"string","title":"最終投稿日の開始以前か以後か",)"
        R"j("description":"最終投稿日の開始以前か以後か。デフォルトはbefore(以前)","enum":["before","after"]},)j"
        R"("maxCount":{"type":"integer","description":"最大取得件数","minimum":0},)"
        R"("containsArchivedTalks":{"type":"boolean","description":"アーカイブされたトークから取得するか"},)"
        R"("isFavoriteTalks":{"type":"boolean","description":"お気に入りトークのみからそれ以外か"},)"
        R"("talkTags":{"type":["null","array"],"items":{"type":"string"},"description":"トークのタグ"},)"
        R"("talkLabelColors":{"type":["null","array"],"items":{"type":"string","title":"トークのラベル色",)"
        R"("enum":["","#5b5e66","#3b93f1","#ff7700","#00a65e","#d93d3b","#8a6bbe","#a8abb4","#00315c","#fcb529",)"
        R"("#74bf4b","#ffb3ad","#c08600"]},"description":"トークのラベル色"}},)"
        R"("additionalProperties":false})"}),
    SchemaName);

}  // namespace
}  // namespace tools::testkit::gettalklist_test

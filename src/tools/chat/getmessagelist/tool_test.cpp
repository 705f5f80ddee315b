#include "tools/chat/getmessagelist/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::getmessagelist_test {
namespace {

INSTANTIATE_TEST_SUITE_P(
    GetMessageList, ToolSchema,
    ::testing::Values(SchemaCase{
        "getMessageList", "メッセージ一覧を取得する。",
        R"({"type":"object","properties":{)"
        R"j("talkId":{"type":"string","description":"トークID (UUID)"},)j"
        R"("startingDate":{"type":"string","title":"検索の基点となる日時","description":"検索の基点となる日時。デフォルトは現在","format":"date"},)"
        R"("beforeOrAfter":{"type":"string","title":"基点日時より過去を検索するか未来を検索するか",)"
        R"j("description":"基点日時より過去を検索するか未来を検索するか。デフォルトはbefore(過去)","enum":["before","after"]},)j"
        R"("maxCount":{"type":"integer","description":"最大取得件数","minimum":0},)"
        R"("searchKeyword":{"type":"string","description":"検索キーワード"},)"
        R"j("messageId":{"type":"string","description":"基点となるメッセージID (UUID)"},)j"
        R"("recordRead":{"type":"boolean","description":"メッセージ既読を記録するか。デフォルトはfalse"}},)"
        R"("required":["talkId"],"additionalProperties":false})"}),
    SchemaName);

}  // namespace
}  // namespace tools::testkit::getmessagelist_test

#include "tools/chat/getmessagelist/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::getmessagelist_test {
namespace {

const std::string kPath = "/api/chat/get-message-list";

const ToolCase kCalls[] = {
    {.name = "OnlyTalkId",
     .tool = "getMessageList",
     .args = R"({"talkId":"t"})",
     .path = kPath,
     .body = R"({"Param":{"Conditions":{"TalkID":"t"},"Options":{"PeriodOption":{"StartingTime":null,"Direction":"BACKWARD",)"
             R"("MaxCount":null},"SearchKeyword":null,"MessageID":null,"RecordReadFlag":false}}})"},
    {.name = "AroundMessageForward",
     .tool = "getMessageList",
     .args = R"({"talkId":"t","messageId":"m-1","beforeOrAfter":"after"})",
     .path = kPath,
     .body = R"({"Param":{"Conditions":{"TalkID":"t"},"Options":{"PeriodOption":{"StartingTime":null,"Direction":"FORWARD",)"
             R"("MaxCount":null},"SearchKeyword":null,"MessageID":"m-1","RecordReadFlag":false}}})"},
    {.name = "AllGiven",
     .tool = "getMessageList",
     .args = R"({"talkId":"t","startingDate":"2024-02-29","beforeOrAfter":"before","maxCount":5,)"
             R"("searchKeyword":"k","recordRead":true})",
     .path = kPath,
     .body = R"({"Param":{"Conditions":{"TalkID":"t"},"Options":{"PeriodOption":{"StartingTime":"2024-02-29T00:00:00+09:00",)"
             R"("Direction":"BACKWARD","MaxCount":5},"SearchKeyword":"k","MessageID":null,"RecordReadFlag":true}}})"},
    {.name = "BadStartingDate",
     .tool = "getMessageList",
     .args = R"({"talkId":"t","startingDate":"2023-02-29"})",
     .path = "",
     .body = "",
     .error = "startingDateが不正(2023-02-29): ",
     .errorIsPrefix = true},
    {.name = "MissingTalkId",
     .tool = "getMessageList",
     .args = R"({"maxCount":1})",
     .path = "",
     .body = "",
     .error = R"(validating "arguments": required: arguments lacks the members ["talkId"])"},
    {.name = "FractionalMaxCount",
     .tool = "getMessageList",
     .args = R"({"talkId":"t","maxCount":1.5})",
     .path = "",
     .body = "",
     .error = R"(validating "arguments": type: member "maxCount" has type number, want integer)"},
};

INSTANTIATE_TEST_SUITE_P(GetMessageList, ToolCall, ::testing::ValuesIn(kCalls), CaseName);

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

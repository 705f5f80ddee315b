#include "tools/chat/gettalkinfo/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::gettalkinfo_test {
namespace {

const ToolCase kCalls[] = {
    {.name = "TalkIdAtConditions",
     .tool = "getTalkInfo",
     .args = R"({"talkId":"t-1"})",
     .path = "/api/chat/get-talk-info",
     .body = R"({"Param":{"Conditions":{"TalkID":"t-1"}}})"},
    {.name = "TalkIdNotValidatedAsUuid",
     .tool = "getTalkInfo",
     .args = R"({"talkId":""})",
     .path = "/api/chat/get-talk-info",
     .body = R"({"Param":{"Conditions":{"TalkID":""}}})"},
    {.name = "MissingTalkId",
     .tool = "getTalkInfo",
     .args = "",
     .path = "",
     .body = "",
     .error = R"(validating "arguments": required: arguments lacks the members ["talkId"])"},
    {.name = "UnknownMember",
     .tool = "getTalkInfo",
     .args = R"({"talkId":"t","talkID":"t"})",
     .path = "",
     .body = "",
     .error = R"(validating "arguments": additionalProperties: unexpected member "talkID")"},
};

INSTANTIATE_TEST_SUITE_P(GetTalkInfo, ToolCall, ::testing::ValuesIn(kCalls), CaseName);

INSTANTIATE_TEST_SUITE_P(
    GetTalkInfo, ToolSchema,
    ::testing::Values(SchemaCase{
        "getTalkInfo", "トーク情報を取得する。",
        R"j({"type":"object","properties":{"talkId":{"type":"string","description":"トークID (UUID)"}},)j"
        R"("required":["talkId"],"additionalProperties":false})"}),
    SchemaName);

}  // namespace
}  // namespace tools::testkit::gettalkinfo_test

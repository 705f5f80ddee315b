#include "tools/chat/deletetalk/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::deletetalk_test {
namespace {

const ToolCase kCalls[] = {
    {.name = "TalkIdAtToData",
     .tool = "deleteTalk",
     .args = R"({"talkId":"t-9"})",
     .path = "/api/chat/delete-talk",
     .body = R"({"Param":{"ToData":{"TalkID":"t-9"}}})"},
    {.name = "WrongType",
     .tool = "deleteTalk",
     .args = R"({"talkId":5})",
     .path = "",
     .body = "",
     .error = R"(validating "arguments": type: member "talkId" has type integer, want string)"},
};

INSTANTIATE_TEST_SUITE_P(DeleteTalk, ToolCall, ::testing::ValuesIn(kCalls), CaseName);

INSTANTIATE_TEST_SUITE_P(
    DeleteTalk, ToolSchema,
    ::testing::Values(SchemaCase{
        "deleteTalk", "トークを削除する。",
        R"j({"type":"object","properties":{"talkId":{"type":"string","description":"削除するチャットトークID (UUID)"}},)j"
        R"("required":["talkId"],"additionalProperties":false})"}),
    SchemaName);

}  // namespace
}  // namespace tools::testkit::deletetalk_test

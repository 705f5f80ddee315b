#include "tools/chat/deletetalk/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::deletetalk_test {
namespace {

INSTANTIATE_TEST_SUITE_P(
    DeleteTalk, ToolSchema,
    ::testing::Values(SchemaCase{
        "deleteTalk", "トークを削除する。",
        R"j({"type":"object","properties":{"talkId":{"type":"string","description":"削除するチャットトークID (UUID)"}},)j"
        R"("required":["talkId"],"additionalProperties":false})"}),
    SchemaName);

}  // namespace
}  // namespace tools::testkit::deletetalk_test

#include "tools/chat/gettalkinfo/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::gettalkinfo_test {
namespace {

INSTANTIATE_TEST_SUITE_P(
    GetTalkInfo, ToolSchema,
    ::testing::Values(SchemaCase{
        "getTalkInfo", "トーク情報を取得する。",
        R"j({"type":"object","properties":{"talkId":{"type":"string","description":"トークID (UUID)"}},)j"
        R"("required":["talkId"],"additionalProperties":false})"}),
    SchemaName);

}  // namespace
}  // namespace tools::testkit::gettalkinfo_test

#include "tools/chat/updatetalkmember/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::updatetalkmember_test {
namespace {

INSTANTIATE_TEST_SUITE_P(
    UpdateTalkMember, ToolSchema,
    ::testing::Values(SchemaCase{
        "updateTalkMember", "トークのメンバーを更新する。",
        R"j({"type":"object","properties":{"talkId":{"type":"string","description":"トークID (UUID)"},)j"
        R"j("userList":{"type":["null","array"],"items":{"type":"string"},"description":"メンバーにするユーザーのIDリスト (UUID)"},)j"
        R"j("organizationList":{"type":["null","array"],"items":{"type":"string"},"description":"メンバーにする組織のIDリスト (UUID)"}},)j"
        R"("required":["talkId"],"additionalProperties":false})"}),
    SchemaName);

}  // namespace
}  // namespace tools::testkit::updatetalkmember_test

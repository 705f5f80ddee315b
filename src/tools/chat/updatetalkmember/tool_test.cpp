#include "tools/chat/updatetalkmember/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::updatetalkmember_test {
namespace {

const std::string kPath = "/api/chat/update-talk-member";

const ToolCase kCalls[] = {
    {.name = "OnlyTalkIdSendsNullLists",
     .tool = "updateTalkMember",
     .args = R"({"talkId":"t"})",
     .path = kPath,
     .body = R"({"Param":{"ToData":{"TalkID":"t","UtilizationControl":{"Member":{"UserList":null,"OrganizationList":null}}}}})"},
    {.name = "EmptyListStaysEmpty",
     .tool = "updateTalkMember",
     .args = R"({"talkId":"t","userList":[],"organizationList":null})",
     .path = kPath,
     .body = R"({"Param":{"ToData":{"TalkID":"t","UtilizationControl":{"Member":{"UserList":[],"OrganizationList":null}}}}})"},
    {.name = "ListsPassThroughInOrder",
     .tool = "updateTalkMember",
     .args = R"({"talkId":"t","userList":["u2","u1","u2"],"organizationList":["o"]})",
     .path = kPath,
     .body = R"({"Param":{"ToData":{"TalkID":"t","UtilizationControl":{"Member":{"UserList":["u2","u1","u2"],"OrganizationList":["o"]}}}}})"},
    {.name = "ItemOfWrongType",
     .tool = "updateTalkMember",
     .args = R"({"talkId":"t","userList":[1]})",
     .path = "",
     .body = "",
     .error = R"(validating "arguments": type: member "userList[0]" has type integer, want string)"},
};

INSTANTIATE_TEST_SUITE_P(UpdateTalkMember, ToolCall, ::testing::ValuesIn(kCalls), CaseName);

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

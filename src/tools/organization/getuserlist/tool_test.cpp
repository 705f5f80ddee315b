#include "tools/organization/getuserlist/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::getuserlist_test {
namespace {

const std::string kPath = "/api/organization/get-user-list";

const ToolCase kCalls[] = {
    {.name = "NoArguments", .tool = "getUserList", .args = "", .path = kPath, .body = R"({"Param":{"Options":{}}})"},
    {.name = "EmptyOrganizationIdIsWritten", .tool = "getUserList", .args = R"({"organizationID":""})", .path = kPath,
     .body = R"({"Param":{"Options":{"OrganizationID":""}}})"},
    {.name = "NullOrganizationIdIsLeftOut", .tool = "getUserList",
     .args = R"({"organizationID":null,"searchKeyword":[]})", .path = kPath, .body = R"({"Param":{"Options":{}}})"},
    {.name = "AllGiven", .tool = "getUserList",
     .args = R"({"offset":1,"limit":50,"searchKeyword":["b","a"],"organizationID":"o-1"})", .path = kPath,
     .body = R"({"Param":{"Options":{"Pagination":{"Offset":1,"Limit":50},"SearchKeyword":["b","a"],"OrganizationID":"o-1"}}})"},
    {.name = "KeywordNotAList",
     .tool = "getUserList",
     .args = R"({"searchKeyword":"a"})",
     .path = "",
     .body = "",
     .error = R"(validating "arguments": type: member "searchKeyword" has type string, want null or array)"},
};

INSTANTIATE_TEST_SUITE_P(GetUserList, ToolCall, ::testing::ValuesIn(kCalls), CaseName);

INSTANTIATE_TEST_SUITE_P(
    GetUserList, ToolSchema,
    ::testing::Values(SchemaCase{
        "getUserList", "ユーザー一覧を取得する。",
        R"({"type":"object","properties":{"offset":{"type":["null","integer"],"description":"取得開始位置"},)"
        R"("limit":{"type":["null","integer"],"description":"取得件数"},)"
        R"("searchKeyword":{"type":["null","array"],"items":{"type":"string"},"description":"検索キーワード"},)"
        R"j("organizationID":{"type":["null","string"],"description":"組織ID (UUID)"}},"additionalProperties":false})j"}),
    SchemaName);

}  // namespace
}  // namespace tools::testkit::getuserlist_test

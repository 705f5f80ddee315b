#include "tools/organization/getorganizationlist/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::getorganizationlist_test {
namespace {

const std::string kPath = "/api/organization/get-organization-list";

const ToolCase kCalls[] = {
    {.name = "NoArguments", .tool = "getOrganizationList", .args = "{}", .path = kPath,
     .body = R"({"Param":{"Options":{}}})"},
    {.name = "NullsAreLeftOut", .tool = "getOrganizationList", .args = R"({"offset":null,"limit":null})", .path = kPath,
     .body = R"({"Param":{"Options":{}}})"},
    {.name = "OffsetOnly", .tool = "getOrganizationList", .args = R"({"offset":20})", .path = kPath,
     .body = R"({"Param":{"Options":{"Pagination":{"Offset":20,"Limit":0}}}})"},
    {.name = "LimitOnly", .tool = "getOrganizationList", .args = R"({"offset":null,"limit":10})", .path = kPath,
     .body = R"({"Param":{"Options":{"Pagination":{"Offset":0,"Limit":10}}}})"},
    {.name = "ZerosAreGiven", .tool = "getOrganizationList", .args = R"({"offset":0,"limit":0})", .path = kPath,
     .body = R"({"Param":{"Options":{"Pagination":{"Offset":0,"Limit":0}}}})"},
    {.name = "NegativeUnchanged", .tool = "getOrganizationList", .args = R"({"offset":-5,"limit":-1})", .path = kPath,
     .body = R"({"Param":{"Options":{"Pagination":{"Offset":-5,"Limit":-1}}}})"},
    {.name = "StringOffset",
     .tool = "getOrganizationList",
     .args = R"({"offset":"1"})",
     .path = "",
     .body = "",
     .error = R"(validating "arguments": type: member "offset" has type string, want null or integer)"},
};

INSTANTIATE_TEST_SUITE_P(GetOrganizationList, ToolCall, ::testing::ValuesIn(kCalls), CaseName);

INSTANTIATE_TEST_SUITE_P(
    GetOrganizationList, ToolSchema,
    ::testing::Values(SchemaCase{
        "getOrganizationList", "組織一覧を取得する。",
        R"({"type":"object","properties":{"offset":{"type":["null","integer"],"description":"取得開始位置"},)"
        R"("limit":{"type":["null","integer"],"description":"取得件数"}},"additionalProperties":false})"}),
    SchemaName);

}  // namespace
}  // namespace tools::testkit::getorganizationlist_test

#include "tools/organization/getorganizationlist/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::getorganizationlist_test {
namespace {

INSTANTIATE_TEST_SUITE_P(
    GetOrganizationList, ToolSchema,
    ::testing::Values(SchemaCase{
        "getOrganizationList", "組織一覧を取得する。",
        R"({"type":"object","properties":{"offset":{"type":["null","integer"],"description":"取得開始位置"},)"
        R"("limit":{"type":["null","integer"],"description":"取得件数"}},"additionalProperties":false})"}),
    SchemaName);

}  // namespace
}  // namespace tools::testkit::getorganizationlist_test

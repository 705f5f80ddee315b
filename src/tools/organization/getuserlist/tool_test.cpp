#include "tools/organization/getuserlist/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::getuserlist_test {
namespace {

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

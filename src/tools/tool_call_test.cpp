#include "tools/testkit/tool_call.hpp"

#include "tools/catalog.hpp"

namespace tools::testkit {
namespace {

TEST_P(ToolSchema, PublishedDefinition) {
    const SchemaCase& c = GetParam();
    const CatalogEntry* entry = Find(c.tool);
    ASSERT_NE(entry, nullptr) << c.tool;
    ASSERT_TRUE(entry->tool.has_value()) << "no definition for " << c.tool;
    const mcp::Tool& t = *entry->tool;
    EXPECT_EQ(t.name, c.tool);
    EXPECT_EQ(t.description, c.description);
    EXPECT_EQ(t.inputSchema, c.schema);
}

}  // namespace
}  // namespace tools::testkit

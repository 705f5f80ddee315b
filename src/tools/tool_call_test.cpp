#include "tools/testkit/tool_call.hpp"

#include "tools/catalog.hpp"
#include "tools/testkit/fake_backend.hpp"

namespace tools::testkit {
namespace {

constexpr const char* kAnswer = R"({"appStatus":{"code":"S000","message":""},"result":"<ok>"})";

TEST_P(ToolCall, SendsOneRequestOrFails) {
    const ToolCase& c = GetParam();
    FakeBackend fake;
    fake.Answer(200, kAnswer);
    const CatalogEntry* entry = Find(c.tool);
    ASSERT_NE(entry, nullptr) << c.tool;
    ASSERT_TRUE(entry->handler) << "no definition for " << c.tool;

    common::Headers headers;
    headers.Add("x-norvak-access-token", "tok-1");
    mcp::CallRequest req{&headers, c.tool};
    nlohmann::json args = c.args.empty() ? nlohmann::json() : nlohmann::json::parse(c.args);
    mcp::CallToolResult got = entry->handler(fake.ctx(), req, args);
    ASSERT_EQ(got.content.size(), 1u);
    const std::string& text = got.content[0].text;

    if (!c.error.empty()) {
        EXPECT_TRUE(got.isError);
        if (c.errorIsPrefix) EXPECT_EQ(text.substr(0, c.error.size()), c.error) << text;
        else EXPECT_EQ(text, c.error);
        EXPECT_TRUE(fake.sent().empty()) << "a request was sent";
        return;
    }
    EXPECT_FALSE(got.isError) << text;
    EXPECT_EQ(text, kAnswer);
    ASSERT_EQ(fake.sent().size(), 1u);
    const SentRequest& s = fake.sent()[0];
    EXPECT_EQ(s.method, c.method);
    EXPECT_EQ(s.url, "http://backend.test" + c.path);
    EXPECT_EQ(s.hasBody, !c.body.empty());
    EXPECT_EQ(s.body, c.body);
    EXPECT_EQ(s.retryMax, 3);
    if (c.contentType.empty()) EXPECT_FALSE(s.headers.Has("Content-Type"));
    else EXPECT_EQ(s.headers.Values("Content-Type"), std::vector<std::string>{c.contentType});
    EXPECT_EQ(s.headers.Values("Authorization"), std::vector<std::string>{"Bearer tok-1"});
    EXPECT_EQ(s.headers.Values("Origin"), std::vector<std::string>{"http://backend.test"});
}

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

#include "mcp/jsonrpc.hpp"

#include <gtest/gtest.h>

namespace {

TEST(JsonString, Escapes) {
    struct Case {
        std::string in;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"plain", R"("plain")"},
        {"q\"b\\s", R"("q\"b\\s")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {"日本語 <&>", R"("日本語 <&>")"},
        {"a\xff" "b", R"("a\ufffdb")"},
        {"\xe3\x81", R"("\ufffd\ufffd")"},          // truncated sequence
        {"\xc0\xaf", R"("\ufffd\ufffd")"},          // overlong
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
    };
    for (const auto& c : cases) EXPECT_EQ(mcp::jsonrpc::QuoteJson(c.in), c.want) << c.in;
}

TEST(JsonRpcDecode, Kinds) {
    using Kind = mcp::jsonrpc::Message::Kind;
    struct Case {
        std::string text;
        bool ok;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","id":1,"method":"m"})", true, Kind::Request},
        {R"({"jsonrpc":"2.0","method":"m","params":{}})", true, Kind::Notification},
        {R"({"jsonrpc":"2.0","id":1,"result":null})", true, Kind::Response},
        {R"({"jsonrpc":"2.0","id":null,"error":{}})", true, Kind::Response},
        {R"({"id":1,"method":"m"})", false, Kind::Request},
        {R"({"jsonrpc":"2.0","id":true,"method":"m"})", false, Kind::Request},
        {R"({"jsonrpc":"2.0","id":1,"method":5})", false, Kind::Request},
        {R"([])", false, Kind::Request},
    };
    for (const auto& c : cases) {
        auto d = mcp::jsonrpc::Decode(nlohmann::json::parse(c.text));
        ASSERT_EQ(d.message.has_value(), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(d.message->kind, c.kind) << c.text;
        else EXPECT_EQ(d.error.code, mcp::jsonrpc::kInvalidRequest) << c.text;
    }
}

}  // namespace

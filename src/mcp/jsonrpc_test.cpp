/*
 * Table-driven checks of string escaping, of the limits in ParseBounded and of message
 * classification in Decode. The limits test also compares ParseBounded with ParseJson, so that
 * counting changes neither the value nor the error text of a body within the limits. Failures
 * print the row's name or text.
 */
#include "mcp/jsonrpc.hpp"

#include <gtest/gtest.h>

namespace {

TEST(JsonString, Escapes) {
    struct Case {
        std::string in;
        std::string want;
    };
    // Malformed UTF-8 yields one replacement per byte, so the three-byte surrogate gives three.
    // The literal "a\xff" "b" is split because b is a hex digit and would otherwise extend the
    // escape.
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

std::string nested(size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// The comma goes before each item but the first: repeated(3, "1") is 1,1,1.
std::string repeated(size_t n, const std::string& item) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out;
}

TEST(JsonLimits, EachLimitAtItsEdge) {
    using mcp::jsonrpc::Exceeded;
    // Limits this small let a row sit exactly on an edge. In {"a":[...]} the object and the array
    // use two of the ten values, so eight ones fit and nine do not.
    const mcp::jsonrpc::Limits small{.maxDepth = 4, .maxValues = 10, .maxMessages = 3};
    struct Case {
        std::string name;
        std::string text;
        Exceeded want;
    };
    // Some rows break a limit and the syntax; whichever comes first in the text wins. Five
    // unclosed brackets report Depth because the fifth bracket is read before the missing ends are
    // noticed.
    const std::vector<Case> cases = {
        {"DepthAtLimit", nested(4), Exceeded::None},
        {"DepthOver", nested(5), Exceeded::Depth},
        {"ObjectsCountAsLevels", R"({"a":{"b":{"c":{"d":{}}}}})", Exceeded::Depth},
        {"DepthOverUnclosed", std::string(5, '['), Exceeded::Depth},
        {"ValuesAtLimit", "{\"a\":[" + repeated(8, "1") + "]}", Exceeded::None},
        {"ValuesOver", "{\"a\":[" + repeated(9, "1") + "]}", Exceeded::Values},
        {"EmptyContainersAreValues", "{\"a\":[" + repeated(9, "{}") + "]}", Exceeded::Values},
        {"MembersAreValues", R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10})", Exceeded::Values},
        {"BatchAtLimit", "[" + repeated(3, "{}") + "]", Exceeded::None},
        {"BatchOver", "[" + repeated(4, "{}") + "]", Exceeded::Messages},
        {"BatchOfScalarsOver", "[1,2,3,4]", Exceeded::Messages},
        {"InnerArraysAreNoBatch", "{\"a\":[1,2,3,4]}", Exceeded::None},
        {"SyntaxError", "[1,", Exceeded::None},
        {"SyntaxErrorBeforeALimit", "[1,x," + repeated(20, "1") + "]", Exceeded::None},
        {"LimitBeforeASyntaxError", nested(5) + "x", Exceeded::Depth},
        {"TrailingText", "{} {}", Exceeded::None},
    };
    const auto check = [&](const std::vector<Case>& table) {
        for (const auto& c : table) {
            auto got = mcp::jsonrpc::ParseBounded(c.text, small);
            EXPECT_EQ(got.exceeded, c.want) << c.name;
            // Past a limit there is no value or parser message to compare.
            if (c.want != Exceeded::None) continue;
            // Within the limits the outcome is the plain parser's, error text included.
            auto plain = mcp::jsonrpc::ParseJson(c.text);
            // ASSERT leaves the lambda on a mismatch, so the lines below never read a value from a
            // failed result.
            ASSERT_EQ(bool(got.value), bool(plain)) << c.name;
            if (plain) EXPECT_EQ(*got.value, *plain) << c.name;
            else EXPECT_EQ(got.value.error().message(), plain.error().message()) << c.name;
        }
    };
    check(cases);

    // Large bodies are counted before their tree is built; the outcome is the same.
    const std::string pad(mcp::jsonrpc::kCountFirstAbove, 'x');
    // The pad alone is exactly the threshold, and the quotes and brackets around it push each body
    // above. In LargeOver the pad is the first message, so the third 1 is the fourth message and
    // breaks the limit of three.
    const std::vector<Case> large = {
        {"LargeWithin", "{\"a\":\"" + pad + "\"}", Exceeded::None},
        {"LargeOver", "[\"" + pad + "\"," + repeated(12, "1") + "]", Exceeded::Messages},
        {"LargeSyntaxError", "[\"" + pad + "\",x]", Exceeded::None},
    };
    check(large);

    // The default limits admit the deepest tool arguments with room to spare.
    const mcp::jsonrpc::Limits defaults;
    EXPECT_EQ(mcp::jsonrpc::ParseBounded(nested(64), defaults).exceeded, Exceeded::None);
    // This body is 600000 characters long, so it is counted first and stops at the 65th bracket,
    // before any tree exists.
    EXPECT_EQ(mcp::jsonrpc::ParseBounded(nested(300000), defaults).exceeded, Exceeded::Depth);
}

TEST(JsonRpcDecode, Kinds) {
    using Kind = mcp::jsonrpc::Message::Kind;
    struct Case {
        std::string text;
        bool ok;
        Kind kind;
    };
    // kind is compared only where ok is true; in the other rows it is a filler.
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

#include "common/text.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Text, TrimSpace) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"  abc  ", "abc"},
        {"\t\r\n\v\fa b\n", "a b"},
        {"\u3000全角\u3000", "全角"},
        {"\u00a0x\u2009\u0085", "x"},
        {"\u200bx", "\u200bx"},  // zero-width space is not white space
        {" \xff ", "\xff"},
        {"   ", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(common::TrimSpace(in), want) << in;
}

TEST(Text, Quote) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"abc", R"("abc")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
        {"日本語", "\"日本語\""},
        {"\xff", R"("\xff")"},
        {"\u00a0\u3000", R"("\u00a0\u3000")"},
        {"\U000F0000", R"("\U000f0000")"},
        {std::string("a\0b", 3), R"("a\x00b")"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(common::Quote(in), want);
}

TEST(Text, CaseHelpers) {
    EXPECT_EQ(common::ToLowerAscii("DeBuG Ä"), "debug Ä");
    EXPECT_TRUE(common::EqualFold("Content-Type", "content-type"));
    EXPECT_TRUE(common::EqualFold("ÄΣЖＡ", "äςжａ"));
    EXPECT_TRUE(common::EqualFold("\u212a", "k"));
    EXPECT_FALSE(common::EqualFold("abc", "abd"));
    EXPECT_FALSE(common::EqualFold("abc", "ab"));
    EXPECT_FALSE(common::EqualFold("\u0130", "\u0131"));
}

// Tokens take the URL-safe alphabet only, unpadded; the tolerant form also
// takes the standard alphabet and padding.
TEST(Text, DecodeBase64Url) {
    struct Case {
        std::string in;
        bool tolerant;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"eyJhIjoxfQ", false, R"({"a":1})"},
        {"", false, ""},
        {"-_8", false, "\xfb\xff"},
        {"+/8", false, std::nullopt},
        {"+/8", true, "\xfb\xff"},
        {"eyJhIjoxfQ==", false, std::nullopt},
        {"eyJhIjoxfQ==", true, R"({"a":1})"},
        {"abcde", false, std::nullopt},  // one stray character
        {"a b", true, std::nullopt},
        {"AAEC\n", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in + (c.tolerant ? " (tolerant)" : ""));
        EXPECT_EQ(common::DecodeBase64Url(c.in, c.tolerant), c.want);
    }
}

}  // namespace

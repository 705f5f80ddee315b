/*
 * Checks the environment readers and the raw store against tables of values. Most tests walk their
 * rows the same way: a guard sets or unsets one shared variable, the reader runs with a known
 * default, and the value and error flag are compared. The guard lives inside the loop body, so
 * each row's change is undone before the next begins.
 */
#include "common/env.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/env_guard_for_test.hpp"

namespace {

using env::testing::EnvGuard;

// Shared by the tests that touch the environment, which works because each guard puts the former
// state back.
constexpr const char* kVar = "NORVAK_ENV_TEST_VAR";

// No value means that the variable is unset, which differs from an empty string. Rows with wantErr
// expect the reader's default in want.
struct IntCase {
    std::optional<std::string> value;
    int64_t want;
    bool wantErr;
};

// No successful row yields 42, so that number always shows the default was used. "08" fails
// because a leading 0 selects octal, while "0_7" passes as octal 7. "0x1_0000_0000_0000_0000" is
// 2^64 and out of range. The row with U+3000 and U+00A0 shows that trimming goes beyond ASCII
// blanks.
TEST(EnvReaders, GetIntEnvAutomaticBase) {
    const std::vector<IntCase> cases = {
        {std::nullopt, 42, false},
        {"", 42, false},
        {" \t\n", 42, false},
        {"0x10", 16, false},
        {"0X1f", 31, false},
        {"010", 8, false},
        {"0o17", 15, false},
        {"0b101", 5, false},
        {"0", 0, false},
        {"08", 42, true},
        {"1_000", 1000, false},
        {"0x_1F", 31, false},
        {"0_7", 7, false},
        {"_1", 42, true},
        {"1_", 42, true},
        {"1__0", 42, true},
        {"0x", 42, true},
        {"0b", 42, true},
        {" 7 ", 7, false},
        {"\u3000" "7\u00a0", 7, false},
        {"-0x10", -16, false},
        {"+9", 9, false},
        {"--9", 42, true},
        {"-", 42, true},
        {"9223372036854775807", INT64_MAX, false},
        {"-9223372036854775808", INT64_MIN, false},
        {"9223372036854775808", 42, true},
        {"0x1_0000_0000_0000_0000", 42, true},
        {"abc", 42, true},
        {"1.5", 42, true},
        {"7 8", 42, true},
    };
    for (const auto& c : cases) {
        EnvGuard v(kVar, c.value);
        auto got = env::GetIntEnv(kVar, 42);
        // All rows fail at the same source lines, so the trace names the text that was being
        // tried.
        SCOPED_TRACE(c.value.value_or("<unset>"));
        EXPECT_EQ(got.value, c.want);
        EXPECT_EQ(static_cast<bool>(got.err), c.wantErr) << got.err.message();
    }
}

TEST(EnvReaders, ParseErrorsNameTextAndReason) {
    auto syntax = env::ParseIntAuto("08");
    // Stops the test here on an unexpected success, since the checks below need an error to
    // inspect.
    ASSERT_FALSE(syntax.ok());
    EXPECT_NE(syntax.error().message().find("\"08\""), std::string::npos);
    EXPECT_NE(syntax.error().message().find("invalid syntax"), std::string::npos);
    // Too large even for the unsigned 64-bit accumulator, so this is refused inside the digit
    // loop, before the signed limits are looked at.
    auto range = env::ParseIntAuto("99999999999999999999");
    ASSERT_FALSE(range.ok());
    EXPECT_NE(range.error().message().find("out of range"), std::string::npos);
}

// "010" and "-010" keep their decimal meaning, and the prefix and underscore forms accepted by
// GetIntEnv are errors here. The last row is 2^63, one above the largest int64_t.
TEST(EnvReaders, GetInt64EnvIsDecimalOnly) {
    const std::vector<IntCase> cases = {
        {"010", 10, false},
        {"-010", -10, false},
        {"0x10", 5, true},
        {"1_000", 5, true},
        {"", 5, false},
        {"  12\r\n", 12, false},
        {"9223372036854775808", 5, true},
    };
    for (const auto& c : cases) {
        EnvGuard v(kVar, c.value);
        auto got = env::GetInt64Env(kVar, 5);
        SCOPED_TRACE(c.value.value_or("<unset>"));
        EXPECT_EQ(got.value, c.want);
        EXPECT_EQ(static_cast<bool>(got.err), c.wantErr);
    }
}

// Unset and blank both give 8080 but differ in found and in the error. "0x1F90" is 8080 too, so
// for that row found without an error is what sets it apart from a fallback.
TEST(EnvReaders, LookupIntEnvFoundFlag) {
    struct Case {
        std::optional<std::string> value;
        int64_t want;
        bool found;
        bool wantErr;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 8080, false, false},
        {"", 8080, true, true},
        {"   ", 8080, true, true},
        {"0x1F90", 8080, true, false},
        {"9000", 9000, true, false},
        {"x", 8080, true, true},
    };
    for (const auto& c : cases) {
        EnvGuard v(kVar, c.value);
        auto got = env::LookupIntEnv(kVar, 8080);
        SCOPED_TRACE(c.value.value_or("<unset>"));
        EXPECT_EQ(got.value, c.want);
        EXPECT_EQ(got.found, c.found);
        EXPECT_EQ(static_cast<bool>(got.err), c.wantErr);
    }
}

// The process environment itself: an empty value stays set (the Windows C
// runtime would drop it), text beyond the ASCII range and a value longer than
// a first read buffer come back whole, and unsetting removes.
TEST(EnvStore, SetLookupUnsetRoundTrip) {
    const std::vector<std::string> values = {"", "x", " 値 \t", std::string(5000, 'v') + "end"};
    for (const auto& value : values) {
        SCOPED_TRACE(value.substr(0, 8));
        EnvGuard v(kVar, value);
        // Starts with other text so that the empty value proves that Lookup overwrites the string.
        std::string got = "stale";
        ASSERT_TRUE(env::Lookup(kVar, &got));
        EXPECT_EQ(got, value);
        // Goes past the guard on purpose; the guard still restores the state it saved before
        // setting the value.
        env::Unset(kVar);
        EXPECT_FALSE(env::Lookup(kVar, &got));
    }
}

// "yes" appears with both defaults to show that the caller's default comes back with the error.
TEST(EnvReaders, GetBoolEnvWords) {
    struct Case {
        std::optional<std::string> value;
        bool def;
        bool want;
        bool wantErr;
    };
    std::vector<Case> cases = {
        {std::nullopt, true, true, false},
        {" ", false, false, false},
        {"yes", true, true, true},
        {"yes", false, false, true},
        {"tRUE", false, false, true},
        {"TRUE", false, true, false},
    };
    // Each accepted word is paired with the opposite default, so a reader that merely returned the
    // default would fail.
    for (const char* w : {"1", "t", "T", "TRUE", "true", "True"}) cases.push_back({w, false, true, false});
    for (const char* w : {"0", "f", "F", "FALSE", "false", "False"}) cases.push_back({w, true, false, false});
    for (const auto& c : cases) {
        EnvGuard v(kVar, c.value);
        auto got = env::GetBoolEnv(kVar, c.def);
        SCOPED_TRACE(c.value.value_or("<unset>"));
        EXPECT_EQ(got.value, c.want);
        EXPECT_EQ(static_cast<bool>(got.err), c.wantErr);
    }
}

TEST(EnvReaders, GetStringEnvTrimsAndDefaults) {
    {
        // Blanks inside the value stay; just the ends are trimmed.
        EnvGuard v(kVar, "  a b \t\n");
        EXPECT_EQ(env::GetStringEnv(kVar, "info"), "a b");
    }
    {
        EnvGuard v(kVar, std::nullopt);
        EXPECT_EQ(env::GetStringEnv(kVar, "info"), "info");
    }
    {
        // An ideographic space alone trims to nothing and so counts as blank.
        EnvGuard v(kVar, "\u3000");
        EXPECT_EQ(env::GetStringEnv(kVar, "d"), "d");
    }
}

}  // namespace

/*
 * Checks which levels reach standard error, how an entry is laid out, that entries of several
 * threads stay whole, and what Sprint and Sprintf return. The LoggingTest cases work on
 * process-wide state, namely the four logger pointers and the captured standard error stream. The
 * Formatting cases compare returned strings and need no fixture.
 */
#include "common/logging.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "common/env_guard_for_test.hpp"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The closing blank belongs to the stamp, so what follows a match begins directly with "[".
const std::regex kStamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

// LoggingTest restores the "info" choice after each case.
class LoggingTest : public testing::Test {
protected:
    // The logger pointers are global, so a level left behind would change the outcome of later
    // tests.
    void TearDown() override { logging::SetDefaultsFor("info"); }
};

TEST_F(LoggingTest, LevelTable) {
    struct Case {
        std::string level;
        bool debug, info, warn, error;
    };
    // The upper-case row shows that case is ignored. The last three rows show that an unknown or
    // empty level turns everything off instead of falling back to "info".
    const std::vector<Case> cases = {
        {"debug", true, true, true, true},
        {"DEBUG", true, true, true, true},
        {"info", false, true, true, true},
        {"warn", false, false, true, true},
        {"error", false, false, false, true},
        {"warning", false, false, false, false},
        {"trace", false, false, false, false},
        {"", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        logging::SetDefaultsFor(c.level);
        // GoogleTest allows one capture of the stream at a time, so each round must fetch its
        // output before the next one begins.
        CaptureStderr();
        logging::Debug->Log("d");
        logging::Info->Log("i");
        logging::Warn->Log("w");
        logging::Error->Log("e");
        const std::string out = GetCapturedStderr();
        // Searches for tag, message and line feed together, since the time before them varies.
        // Comparing with the flag also fails when a disabled level writes something.
        EXPECT_EQ(out.find("[DEBUG] d\n") != std::string::npos, c.debug);
        EXPECT_EQ(out.find("[INFO] i\n") != std::string::npos, c.info);
        EXPECT_EQ(out.find("[WARN] w\n") != std::string::npos, c.warn);
        EXPECT_EQ(out.find("[ERROR] e\n") != std::string::npos, c.error);
    }
}

TEST_F(LoggingTest, SetDefaultsReadsTrimmedLevel) {
    struct Case {
        // nullopt stands for a variable that is not set, as distinct from the blank value in the
        // second row, though both lead to "info".
        std::optional<std::string> value;
        bool debug, error;
    };
    const std::vector<Case> cases = {
        {std::nullopt, false, true},
        {" \t", false, true},
        {"  DEBUG \n", true, true},
        {"warning", false, false},
    };
    for (const auto& c : cases) {
        // Has to come before SetDefaults, which reads LOG_LEVEL only at the moment it is called.
        env::testing::EnvGuard level("LOG_LEVEL", c.value);
        logging::SetDefaults();
        // These two loggers are enough to tell the expected outcomes apart: off and on is "info",
        // on and on is "debug", off and off is an unknown level.
        EXPECT_EQ(logging::Debug->enabled(), c.debug) << c.value.value_or("<unset>");
        EXPECT_EQ(logging::Error->enabled(), c.error) << c.value.value_or("<unset>");
    }
}

TEST_F(LoggingTest, EntryFormat) {
    struct Case {
        std::string name;
        // Deferred in a function so that the entry is written while the capture is running, not
        // while the table is built.
        std::function<void()> call;
        std::string want;  // what follows the date and time
    };
    const auto err = common::Error::New("接続できません");
    const std::vector<Case> cases = {
        {"logf address", [] { logging::Info->Logf("HTTPサーバーを開始します: (Address=%s)", ":8080"); },
         "[INFO] HTTPサーバーを開始します: (Address=:8080)\n"},
        {"trailing line feed kept single", [] { logging::Info->Logf("request body=[%s]\n", "{}"); },
         "[INFO] request body=[{}]\n"},
        {"error value", [&] { logging::Error->Log(err); }, "[ERROR] 接続できません\n"},
        {"inner line feeds", [] { logging::Warn->Log("a\nb"); }, "[WARN] a\nb\n"},
        {"logf error verbs", [&] { logging::Error->Logf("x: %v / %+v / %q / %d", err, err, "a\"b", 7); },
         "[ERROR] x: 接続できません / 接続できません / \"a\\\"b\" / 7\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureStderr();
        c.call();
        const std::string out = GetCapturedStderr();
        std::smatch m;
        // match_continuous ties the match to the start of the output, so a stamp further in does
        // not count. The assertion must stop the test on a mismatch, because the next line relies
        // on the match length.
        ASSERT_TRUE(std::regex_search(out, m, kStamp, std::regex_constants::match_continuous)) << out;
        EXPECT_EQ(out.substr(m.length()), c.want);
    }
}

// Covers both ways in: Logf and Log each check enabled() on their own.
TEST_F(LoggingTest, DebugOffWritesNothing) {
    CaptureStderr();
    logging::Debug->Logf("hidden %s", "x");
    logging::Debug->Log("hidden");
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(LoggingTest, ConcurrentEntriesStayWhole) {
    CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // The 300 filler characters make entries long, so that pieces of two threads mixed
            // together would break the pattern below.
            for (int i = 0; i < 200; ++i) logging::Info->Logf("thread=%d line=%d %s", t, i, std::string(300, 'x'));
        });
    for (auto& th : threads) th.join();
    const std::string out = GetCapturedStderr();
    // One digit is enough for the thread, as the numbers run from 0 to 7.
    const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[INFO\] thread=\d line=\d+ x{300})");
    size_t count = 0, start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        // This has to be an assertion that ends the test: with npos, end + 1 would wrap to 0 and
        // the loop would start over without end.
        ASSERT_NE(end, std::string::npos);
        ASSERT_TRUE(std::regex_match(out.substr(start, end - start), line)) << out.substr(start, end - start);
        ++count;
        start = end + 1;
    }
    // 8 threads with 200 entries each; the count catches lost entries, which the pattern alone
    // would not.
    EXPECT_EQ(count, 1600u);
}

TEST(Formatting, SprintJoinsOnlyNonText) {
    const auto e1 = common::Error::New("e1");
    const auto e2 = common::Error::New("e2");
    using logging::ToArg;
    // Blanks appear only between 1 and 2, between e1 and e2, and between e2 and true. The other
    // pairs have a text on at least one side.
    EXPECT_EQ(logging::Sprint({ToArg("a"), ToArg(1), ToArg(2), ToArg("b"), ToArg(e1), ToArg(e2), ToArg(true)}),
              "a1 2be1 e2 true");
    EXPECT_EQ(logging::Sprint({ToArg("a"), ToArg("b")}), "ab");
    // A default-constructed Error holds no error.
    EXPECT_EQ(logging::Sprint({ToArg(common::Error())}), "<nil>");
}

TEST(Formatting, Sprintf) {
    using logging::ToArg;
    struct Case {
        std::string format;
        std::vector<logging::Arg> args;
        std::string want;
    };
    // In the row with four verbs, 42 is filled to width 5 with blanks on the left, "ab" to width 4
    // on the right, -7 gets its zeros behind the sign, and "日本語" is cut to two characters, not two
    // bytes. The rows after the hexadecimal one mostly pin the diagnostics for unsuitable, missing
    // and surplus values.
    const std::vector<Case> cases = {
        {"%s=%d", {ToArg("n"), ToArg(-5)}, "n=-5"},
        {"Redis (%s:%d/%d) に接続しました。", {ToArg("h"), ToArg(6379), ToArg(0)}, "Redis (h:6379/0) に接続しました。"},
        {"100%%", {}, "100%"},
        {"%q", {ToArg("改行\n")}, "\"改行\\n\""},
        {"%v %v", {ToArg(uint64_t{18446744073709551615u}), ToArg(false)}, "18446744073709551615 false"},
        {"[%5d|%-4s|%05d|%.2s]", {ToArg(42), ToArg("ab"), ToArg(-7), ToArg("日本語")}, "[   42|ab  |-0007|日本]"},
        {"%x %X %x", {ToArg(255), ToArg(255), ToArg("hi")}, "ff FF 6869"},
        {"%d", {ToArg("x")}, "%!d(string=x)"},
        {"%s", {ToArg(3)}, "%!s(int=3)"},
        {"%s %s", {ToArg("a")}, "a %!s(MISSING)"},
        {"%s", {ToArg("a"), ToArg(1)}, "a%!(EXTRA int=1)"},
        {"end%", {}, "end%!(NOVERB)"},
        {"%w", {ToArg(common::Error::New("cause"))}, "cause"},
    };
    for (const auto& c : cases) EXPECT_EQ(logging::Sprintf(c.format, c.args), c.want) << c.format;
}

}  // namespace

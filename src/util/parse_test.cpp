/*
 * Feeds ParseDate a table of texts and compares the formatted result, so parsing and Time::Format
 * are checked together as a round trip. Two separate tests cover the error message and an instant
 * with a fraction that falls on the next day in Japan.
 */
#include "util/parse.hpp"

#include <gtest/gtest.h>

namespace {

// The name also becomes part of the generated test's name, so it must be unique and hold only
// characters googletest accepts there, with no blanks or dashes.
struct DateCase {
    const char* name;
    std::string in;
    bool ok;
    std::string want;  // formatted instant; "" for not set
};

// Must stay in the namespace of DateCase, where googletest finds it by argument-dependent lookup;
// otherwise failures would print the row as raw bytes.
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

class ParseDateTable : public testing::TestWithParam<DateCase> {};

TEST_P(ParseDateTable, Parses) {
    const auto& c = GetParam();
    auto got = util::ParseDate(c.in);
    // The message is read only when there is an error. A mismatch ends the test here, before the
    // result is dereferenced.
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? "" : got.error().message());
    if (!c.ok) return;
    if (c.want.empty()) {
        EXPECT_FALSE(got->valid());
    } else {
        // ASSERT and not EXPECT, because value() dereferences an optional that must be set.
        ASSERT_TRUE(got->valid());
        EXPECT_EQ(got->value().Format(), c.want);
    }
}

// The years 2000 and 1900 tell the 400-year leap rule from the 100-year one. Rows with blanks, a
// time or a sign fail on the length of ten, while "2025/04/01" has the right length and fails on
// the dashes.
INSTANTIATE_TEST_SUITE_P(
    All, ParseDateTable,
    testing::Values(DateCase{"Empty", "", true, ""},
                    DateCase{"Ordinary", "2024-01-05", true, "2024-01-05T00:00:00+09:00"},
                    DateCase{"LeapDay", "2024-02-29", true, "2024-02-29T00:00:00+09:00"},
                    DateCase{"CenturyLeap", "2000-02-29", true, "2000-02-29T00:00:00+09:00"},
                    DateCase{"YearEnd", "1999-12-31", true, "1999-12-31T00:00:00+09:00"},
                    // Beyond what a nanosecond count since 1970 can hold.
                    DateCase{"LastDay", "9999-12-31", true, "9999-12-31T00:00:00+09:00"},
                    DateCase{"YearZero", "0000-01-01", true, "0000-01-01T00:00:00+09:00"},
                    DateCase{"After2262", "2263-01-01", true, "2263-01-01T00:00:00+09:00"},
                    DateCase{"Before1677", "1677-09-21", true, "1677-09-21T00:00:00+09:00"},
                    DateCase{"NotLeap", "2023-02-29", false, ""},
                    DateCase{"CenturyNotLeap", "1900-02-29", false, ""},
                    DateCase{"DayThirtyOfFebruary", "2024-02-30", false, ""},
                    DateCase{"DayThirtyOneOfApril", "2024-04-31", false, ""},
                    DateCase{"MonthThirteen", "2024-13-01", false, ""},
                    DateCase{"MonthZero", "2024-00-10", false, ""},
                    DateCase{"DayZero", "2024-01-00", false, ""},
                    DateCase{"SingleDigits", "2024-2-5", false, ""},
                    DateCase{"Slashes", "2025/04/01", false, ""},
                    DateCase{"LeadingBlank", " 2024-02-05", false, ""},
                    DateCase{"TrailingBlank", "2024-02-05 ", false, ""},
                    DateCase{"WithTime", "2024-02-05T10:00:00", false, ""},
                    DateCase{"ShortYear", "24-02-05", false, ""},
                    DateCase{"SignedYear", "+2024-02-05", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseDate, ErrorNamesTheText) {
    auto got = util::ParseDate("2023-02-29");
    ASSERT_FALSE(got.ok());
    // The message quotes the day with the time and offset appended, so the test looks for the day
    // within it.
    EXPECT_NE(got.error().message().find("2023-02-29"), std::string::npos) << got.error().message();
}

TEST(Time, FormatsInJapanTime) {
    using namespace std::chrono;
    // 15:30:00.25 UTC is 00:30:00.25 the next day at +09:00.
    util::Time t{sys_days{year{2024} / 1 / 4} + hours(15) + minutes(30) + milliseconds(250)};
    EXPECT_EQ(t.Format(), "2024-01-05T00:30:00.25+09:00");
}

}  // namespace

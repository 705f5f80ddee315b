/*
 * Pins the exact bytes the JSON writer produces. One table of strings goes through AppendString,
 * and one table of doubles goes through two parameterized tests, so each row fixes both the
 * exponent form and the plain decimal form of a number. The Writer tests then drive the class
 * itself through nested containers and through values it cannot encode.
 */
#include "common/json/writer.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

struct StringCase {
    const char* name;
    // A std::string rather than a C string, so that an input can hold a zero byte; OtherControls
    // passes its length of 3 for that reason.
    std::string in;
    std::string want;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StringCase. A failure then shows the case name instead of the raw struct.
void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

class WriterString : public testing::TestWithParam<StringCase> {};

TEST_P(WriterString, Escapes) {
    std::string out;
    json::AppendString(out, GetParam().in);
    EXPECT_EQ(out, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    All, WriterString,
    testing::Values(
        StringCase{"Plain", "abc", R"("abc")"},
        StringCase{"QuoteBackslash", "a\"b\\c", R"("a\"b\\c")"},
        StringCase{"ShortEscapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        StringCase{"OtherControls", std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
        StringCase{"Html", "<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
        StringCase{"LineSeparators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
        StringCase{"Japanese", "トーク情報", "\"トーク情報\""},
        StringCase{"Delete", "\x7f", "\"\x7f\""},
        StringCase{"ReplacementCharStaysRaw", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
        StringCase{"InvalidByte", "a\xffz", R"("a\ufffdz")"},
        StringCase{"TruncatedSequenceOnePerByte", "\xe2\x82", R"("\ufffd\ufffd")"},
        StringCase{"LoneContinuation", "\x80", R"("\ufffd")"},
        StringCase{"Overlong", "\xc0\xaf", R"("\ufffd\ufffd")"},
        StringCase{"Surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        StringCase{"BeyondMax", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        StringCase{"FourByte", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""}),
    [](const auto& info) { return std::string(info.param.name); });

struct FloatCase {
    const char* name;
    double in;
    std::string want;
    // Differs from want only for negative zero and for the rows where want has an exponent.
    std::string wantPlain;
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.name; }

class WriterFloat : public testing::TestWithParam<FloatCase> {};

TEST_P(WriterFloat, ShortestForm) {
    std::string out;
    json::AppendFloat(out, GetParam().in);
    EXPECT_EQ(out, GetParam().want);
}

TEST_P(WriterFloat, PlainDecimal) {
    std::string out;
    json::AppendPlainDecimal(out, GetParam().in);
    EXPECT_EQ(out, GetParam().wantPlain);
}

// The rows 0.000001 and 1e-7, and 1e20 and 1e21, sit on either side of the two exponent limits.
// The zero counts follow from the digits: 1.2345e300 is 12345 times 10^296, and 5e-324 has 323
// zeros between the point and the 5.
INSTANTIATE_TEST_SUITE_P(
    All, WriterFloat,
    testing::Values(FloatCase{"Zero", 0.0, "0", "0"},
                    FloatCase{"NegativeZero", -0.0, "-0", "0"},
                    FloatCase{"Integer", 123456789.0, "123456789", "123456789"},
                    FloatCase{"Fraction", 35.68, "35.68", "35.68"},
                    FloatCase{"Negative", -139.76, "-139.76", "-139.76"},
                    FloatCase{"OneTenth", 0.1, "0.1", "0.1"},
                    FloatCase{"SmallestPlain", 0.000001, "0.000001", "0.000001"},
                    FloatCase{"BelowMicro", 1e-7, "1e-7", "0.0000001"},
                    FloatCase{"TwoDigitExponent", 1.5e-10, "1.5e-10", "0.00000000015"},
                    FloatCase{"NegativeBelowMicro", -2.5e-9, "-2.5e-9", "-0.0000000025"},
                    FloatCase{"JustBelow1e21", 1e20, "100000000000000000000", "100000000000000000000"},
                    FloatCase{"From1e21", 1e21, "1e+21", "1000000000000000000000"},
                    FloatCase{"Large", 1.2345e300, "1.2345e+300", "12345" + std::string(296, '0')},
                    FloatCase{"ShortestDigitsPadded", 1.2345678901234567e20, "123456789012345670000",
                              "123456789012345670000"},
                    FloatCase{"Tiniest", 5e-324, "5e-324", "0." + std::string(323, '0') + "5"},
                    FloatCase{"Roundtrip", 0.30000000000000004, "0.30000000000000004", "0.30000000000000004"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Writer, CompactStructure) {
    json::Writer w;
    w.BeginObject();
    w.Key("a");
    w.BeginArray();
    w.Int(-1);
    // The largest uint64_t, which a detour through int64_t would turn into -1.
    w.Uint(18446744073709551615ull);
    w.Null();
    w.Bool(true);
    // Empty containers next to each other show that closing one counts as an element of its
    // parent, so the comma before the next is placed.
    w.BeginObject();
    w.EndObject();
    w.BeginArray();
    w.EndArray();
    w.EndArray();
    w.Key("b<");
    w.String("x");
    w.Key("c");
    w.Raw("{\"r\":1}");
    w.Key("d");
    w.Float(0.5);
    w.EndObject();
    EXPECT_FALSE(w.error());
    EXPECT_EQ(w.str(), R"({"a":[-1,18446744073709551615,null,true,{},[]],"b\u003c":"x","c":{"r":1},"d":0.5})");
}

TEST(Writer, NonFiniteIsAnError) {
    for (double v : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        // A fresh writer for each value, so an error left by NaN cannot make the infinity check
        // pass.
        json::Writer w;
        w.BeginArray();
        w.Float(v);
        w.EndArray();
        EXPECT_TRUE(w.error()) << v;
    }
    json::Writer w;
    // Decimal has to report the error as well, here as a top-level value without a container.
    w.Decimal(-std::numeric_limits<double>::infinity());
    EXPECT_EQ(w.error().message(), "json: unsupported value: -Inf");
}

}  // namespace

#include "tools/record.hpp"

#include <map>

#include <gtest/gtest.h>

namespace {

using tools::F;
using tools::List;
using tools::OmitEmpty;

struct Kind : util::NamedText<Kind> {
    using NamedText::NamedText;
};

struct Inner {
    std::string k;
    static constexpr auto Fields() { return std::tuple{F("k", &Inner::k, "key")}; }
};

struct All {
    std::string s;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0;
    bool b = false;
    List<std::string> l;
    Inner r;
    Kind kind;
    std::optional<int64_t> oi;
    std::optional<Kind> ok;
    std::optional<Inner> orec;
    List<Kind> lk;
    util::Date date;

    static constexpr auto Fields() {
        return std::tuple{F("s", &All::s),
                          F("i", &All::i, OmitEmpty),
                          F("u", &All::u, OmitEmpty, "unsigned"),
                          F("f", &All::f, OmitEmpty),
                          F("b", &All::b, OmitEmpty),
                          F("l", &All::l, OmitEmpty, "list"),
                          F("r", &All::r, "nested"),
                          F("kind", &All::kind, "kind"),
                          F("oi", &All::oi, "optional int"),
                          F("ok", &All::ok, OmitEmpty),
                          F("orec", &All::orec, OmitEmpty),
                          F("lk", &All::lk, OmitEmpty),
                          F("date", &All::date, OmitEmpty, "day")};
    }
};

tools::Overrides kindOverrides() {
    return {tools::Override<Kind>({.type = "string", .title = "種類", .enumValues = {"a", "b"}, .format = ""}),
            tools::Override<util::Date>({.type = "string", .title = "日付", .enumValues = {}, .format = "date"})};
}

TEST(SchemaFor, EveryMemberKind) {
    auto s = tools::SchemaFor<All>(kindOverrides());
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(tools::WriteSchema(*s),
              R"({"type":"object","properties":{)"
              R"("s":{"type":"string"},)"
              R"("i":{"type":"integer"},)"
              R"("u":{"type":"integer","description":"unsigned","minimum":0},)"
              R"("f":{"type":"number"},)"
              R"("b":{"type":"boolean"},)"
              R"("l":{"type":["null","array"],"items":{"type":"string"},"description":"list"},)"
              R"("r":{"type":"object","properties":{"k":{"type":"string","description":"key"}},"description":"nested",)"
              R"("required":["k"],"additionalProperties":false},)"
              R"("kind":{"type":"string","title":"種類","description":"kind","enum":["a","b"]},)"
              R"("oi":{"type":["null","integer"],"description":"optional int"},)"
              R"("ok":{"type":["null","string"],"title":"種類","enum":["a","b"]},)"
              R"("orec":{"type":["null","object"],"properties":{"k":{"type":"string","description":"key"}},)"
              R"("required":["k"],"additionalProperties":false},)"
              R"("lk":{"type":["null","array"],"items":{"type":"string","title":"種類","enum":["a","b"]}},)"
              R"("date":{"type":"string","title":"日付","description":"day","format":"date"}},)"
              R"("required":["s","r","kind","oi"],"additionalProperties":false})");
}

TEST(SchemaFor, NamedTextWithoutOverrideIsString) {
    struct P {
        Kind kind;
        static constexpr auto Fields() { return std::tuple{F("kind", &P::kind)}; }
    };
    auto s = tools::SchemaFor<P>({});
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(tools::WriteSchema(*s),
              R"({"type":"object","properties":{"kind":{"type":"string"}},"required":["kind"],"additionalProperties":false})");
}

TEST(SchemaFor, OverridesAreCopiesNotShared) {
    // Two members of one override type each get their own description.
    struct P {
        Kind a, b;
        static constexpr auto Fields() { return std::tuple{F("a", &P::a, "A"), F("b", &P::b, OmitEmpty)}; }
    };
    auto s = tools::SchemaFor<P>(kindOverrides());
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(tools::WriteSchema(*s),
              R"({"type":"object","properties":{"a":{"type":"string","title":"種類","description":"A","enum":["a","b"]},)"
              R"("b":{"type":"string","title":"種類","enum":["a","b"]}},"required":["a"],"additionalProperties":false})");
}

// Records that cannot give a schema.
struct EmptyDesc {
    std::string a;
    static constexpr auto Fields() { return std::tuple{F("a", &EmptyDesc::a, "")}; }
};
struct EqualsDesc {
    std::string a;
    static constexpr auto Fields() { return std::tuple{F("a", &EqualsDesc::a, "=x")}; }
};
struct WordEqualsDesc {
    std::string a;
    static constexpr auto Fields() { return std::tuple{F("a", &WordEqualsDesc::a, OmitEmpty, "a=b")}; }
};
struct Unsupported {
    std::map<std::string, std::string> m;
    static constexpr auto Fields() { return std::tuple{F("m", &Unsupported::m)}; }
};
struct Node {
    std::string name;
    List<Node> children;
    static constexpr auto Fields() { return std::tuple{F("name", &Node::name), F("children", &Node::children)}; }
};
struct HoldsNode {
    Inner ok;
    Node node;
    static constexpr auto Fields() { return std::tuple{F("ok", &HoldsNode::ok), F("node", &HoldsNode::node)}; }
};
struct NestedBad {
    List<EmptyDesc> items;
    static constexpr auto Fields() { return std::tuple{F("items", &NestedBad::items)}; }
};

struct FailCase {
    const char* name;
    std::function<common::Result<tools::Schema>()> derive;
    std::string want;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class SchemaForFails : public testing::TestWithParam<FailCase> {};

TEST_P(SchemaForFails, Refuses) {
    auto s = GetParam().derive();
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().message().find(GetParam().want), std::string::npos) << s.error().message();
}

INSTANTIATE_TEST_SUITE_P(
    All, SchemaForFails,
    testing::Values(
        FailCase{"EmptyDescription", [] { return tools::SchemaFor<EmptyDesc>({}); }, "member \"a\": empty description"},
        FailCase{"EqualsFirst", [] { return tools::SchemaFor<EqualsDesc>({}); }, "must not begin with 'WORD='"},
        FailCase{"WordEquals", [] { return tools::SchemaFor<WordEqualsDesc>({}); }, "must not begin with 'WORD='"},
        FailCase{"UnsupportedType", [] { return tools::SchemaFor<Unsupported>({}); }, "member \"m\": unsupported type"},
        FailCase{"SelfContaining", [] { return tools::SchemaFor<Node>({}); }, "cycle detected"},
        FailCase{"CycleDeeper", [] { return tools::SchemaFor<HoldsNode>({}); }, "member \"node\": member \"children\""},
        FailCase{"NestedFailureNamesPath", [] { return tools::SchemaFor<NestedBad>({}); },
                 "member \"items\": member \"a\": empty description"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SchemaFor, DescriptionsThatAreFine) {
    // "=" after a blank, and a description without "=" at all, are plain text.
    struct P {
        std::string a, b;
        static constexpr auto Fields() { return std::tuple{F("a", &P::a, "x =y"), F("b", &P::b, "値")}; }
    };
    EXPECT_TRUE(tools::SchemaFor<P>({}).ok());
}

struct DecodeCase {
    const char* name;
    const char* in;
    std::function<void(const All&)> check;
    std::string wantError;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, Decodes) {
    const auto& c = GetParam();
    auto got = tools::Decode<All>(nlohmann::json::parse(c.in));
    if (!c.wantError.empty()) {
        ASSERT_FALSE(got.ok());
        EXPECT_NE(got.error().message().find(c.wantError), std::string::npos) << got.error().message();
        return;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    c.check(*got);
}

INSTANTIATE_TEST_SUITE_P(
    All, DecodeTable,
    testing::Values(
        DecodeCase{"AbsentStaysEmpty", R"({})",
                   [](const All& a) {
                       EXPECT_EQ(a.s, "");
                       EXPECT_EQ(a.i, 0);
                       EXPECT_FALSE(a.b);
                       EXPECT_TRUE(a.l.null());
                       EXPECT_FALSE(a.oi.has_value());
                       EXPECT_FALSE(a.orec.has_value());
                   },
                   ""},
        DecodeCase{"Values",
                   R"({"s":"x","i":-5,"u":18446744073709551615,"f":2,"b":true,"l":["p","q"],"r":{"k":"v"},)"
                   R"("kind":"a","oi":0,"ok":"b","orec":{"k":"w"},"lk":["a"],"date":"2024-01-05"})",
                   [](const All& a) {
                       EXPECT_EQ(a.s, "x");
                       EXPECT_EQ(a.i, -5);
                       EXPECT_EQ(a.u, 18446744073709551615ull);
                       EXPECT_EQ(a.f, 2.0);
                       EXPECT_TRUE(a.b);
                       EXPECT_EQ(a.l.items(), (std::vector<std::string>{"p", "q"}));
                       EXPECT_EQ(a.r.k, "v");
                       EXPECT_EQ(a.kind.value, "a");
                       ASSERT_TRUE(a.oi.has_value());
                       EXPECT_EQ(*a.oi, 0);
                       ASSERT_TRUE(a.ok.has_value());
                       EXPECT_EQ(a.ok->value, "b");
                       ASSERT_TRUE(a.orec.has_value());
                       EXPECT_EQ(a.orec->k, "w");
                       EXPECT_EQ(a.lk.size(), 1u);
                       EXPECT_EQ(a.date.value, "2024-01-05");
                   },
                   ""},
        DecodeCase{"EmptyListIsNotNull", R"({"l":[]})",
                   [](const All& a) {
                       EXPECT_FALSE(a.l.null());
                       EXPECT_TRUE(a.l.empty());
                   },
                   ""},
        DecodeCase{"NullIsAbsent", R"({"l":null,"oi":null,"orec":null,"s":null})",
                   [](const All& a) {
                       EXPECT_TRUE(a.l.null());
                       EXPECT_FALSE(a.oi.has_value());
                       EXPECT_FALSE(a.orec.has_value());
                   },
                   ""},
        DecodeCase{"NamesAreExact", R"({"S":"x"})", [](const All& a) { EXPECT_EQ(a.s, ""); }, ""},
        DecodeCase{"FloatIntoInteger", R"({"i":1.0})", nullptr, "cannot unmarshal number 1.0 into member \"i\""},
        DecodeCase{"TooLargeForInteger", R"({"i":9223372036854775808})", nullptr, "member \"i\" of type integer"},
        DecodeCase{"NegativeIntoUnsigned", R"({"u":-1})", nullptr, "member \"u\" of type unsigned integer"},
        DecodeCase{"WrongNestedType", R"({"orec":{"k":1}})", nullptr, "member \"orec.k\" of type string"},
        DecodeCase{"WrongItemType", R"({"l":["a",2]})", nullptr, "member \"l[1]\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Bodies: omit-when-empty, nullable values and lists.
struct Body {
    std::string s;
    std::string so;
    int64_t io = 0;
    double fo = 0;
    bool bo = false;
    List<std::string> l;
    List<std::string> lo;
    std::vector<std::string> v;
    std::vector<std::string> vo;
    std::optional<std::string> opt;
    std::optional<std::string> opto;
    util::Nullable<std::string> ns;
    util::Nullable<int64_t> ni;
    util::NullTime nt;
    util::Nullable<tools::Decimal> nd;
    Inner rec;

    static constexpr auto Fields() {
        return std::tuple{F("s", &Body::s),           F("so", &Body::so, OmitEmpty),  F("io", &Body::io, OmitEmpty),
                          F("fo", &Body::fo, OmitEmpty), F("bo", &Body::bo, OmitEmpty), F("l", &Body::l),
                          F("lo", &Body::lo, OmitEmpty), F("v", &Body::v),              F("vo", &Body::vo, OmitEmpty),
                          F("opt", &Body::opt),       F("opto", &Body::opto, OmitEmpty), F("ns", &Body::ns, OmitEmpty),
                          F("ni", &Body::ni, OmitEmpty), F("nt", &Body::nt, OmitEmpty), F("nd", &Body::nd, OmitEmpty),
                          F("rec", &Body::rec, OmitEmpty)};
    }
};

TEST(Encode, EmptyValues) {
    auto got = tools::Encode(Body{});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, R"({"s":"","l":null,"v":[],"opt":null,"ns":null,"ni":null,"nt":null,"nd":null,"rec":{"k":""}})");
}

TEST(Encode, GivenValues) {
    Body b;
    b.s = "a&b";
    b.so = "x";
    b.io = -3;
    b.fo = 1e21;
    b.bo = true;
    b.l = List<std::string>::Empty();
    b.lo = List<std::string>{"p"};
    b.v = {"q"};
    b.vo = {"r"};
    b.opt = "";
    b.opto = "";  // a given optional is written even when empty
    b.ns = std::string("");
    b.ni = int64_t{0};
    b.nt = *util::ParseDate("2025-04-01");
    b.nd = tools::Decimal{1e21};
    auto got = tools::Encode(b);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got,
              R"({"s":"a\u0026b","so":"x","io":-3,"fo":1e+21,"bo":true,"l":[],"lo":["p"],"v":["q"],"vo":["r"],)"
              R"("opt":"","opto":"","ns":"","ni":0,"nt":"2025-04-01T00:00:00+09:00","nd":1000000000000000000000,)"
              R"("rec":{"k":""}})");
}

TEST(Encode, EmptyGivenListIsLeftOutWhenMarked) {
    Body b;
    b.lo = List<std::string>::Empty();
    auto got = tools::Encode(b);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->find("\"lo\""), std::string::npos) << *got;
}

TEST(Encode, NonFiniteNumberIsAnError) {
    Body b;
    b.fo = std::numeric_limits<double>::quiet_NaN();
    auto got = tools::Encode(b);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "json: unsupported value: NaN");
}

}  // namespace

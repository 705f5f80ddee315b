/*
 * Tests the validator with a table of argument texts against one shared schema, and the writer by
 * comparing whole output strings. Each table row gives the arguments and a piece of the expected
 * message, and one parameterized test body runs them all. The writer tests build Schema values by
 * hand, so they do not depend on how schemas are derived from records.
 */
#include "tools/schema.hpp"

#include <gtest/gtest.h>

namespace {

// A schema that uses every keyword the validator knows.
const char* kSchema = R"({"type":"object","properties":{
  "s":{"type":"string"},
  "n":{"type":["null","integer"]},
  "u":{"type":"integer","minimum":0},
  "f":{"type":"number"},
  "b":{"type":"boolean"},
  "e":{"type":"string","title":"t","enum":["before","after"]},
  "d":{"type":"string","format":"date"},
  "l":{"type":["null","array"],"items":{"type":"object","properties":{"k":{"type":"string"}},"required":["k"],"additionalProperties":false}},
  "o":{"type":["null","object"],"properties":{"x":{"type":"integer"}},"required":["x"],"additionalProperties":false}
},"required":["s","n"],"additionalProperties":false})";

struct ValidateCase {
    const char* name;
    const char* args;
    std::string wantError;  // "" when valid; otherwise a text the reason contains
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }

class ValidateTable : public testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateTable, Checks) {
    const auto& c = GetParam();
    auto err = tools::Validate(nlohmann::json::parse(kSchema), nlohmann::json::parse(c.args));
    if (c.wantError.empty()) {
        EXPECT_FALSE(err) << err.message();
    } else {
        // ASSERT stops the case here when no error came back, so the message is only searched when
        // there is one.
        ASSERT_TRUE(err);
        // A substring match lets a row pin just the part it is about, such as the path or the list
        // of wanted types.
        EXPECT_NE(err.message().find(c.wantError), std::string::npos) << err.message();
    }
}

// Some rows pin the order of the checks as well as the rules: EnumNull expects the type error,
// because "e" does not admit null and "type" is tested before "enum". AllGiven passes with month
// 13 in its date since "format" is not checked. The lambda at the end turns each name into the
// test's suffix, so names must be unique and hold only characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(
    All, ValidateTable,
    testing::Values(
        ValidateCase{"Minimal", R"({"s":"","n":null})", ""},
        ValidateCase{"AllGiven",
                     R"({"s":"a","n":3,"u":0,"f":1.5,"b":false,"e":"after","d":"2024-13-01","l":[{"k":"v"}],"o":{"x":1}})",
                     ""},
        ValidateCase{"IntegerWithZeroFraction", R"({"s":"","n":2.0,"u":1.0})", ""},
        ValidateCase{"IntegerAsFloatValue", R"({"s":"","n":1e3})", ""},
        ValidateCase{"NullListAndObject", R"({"s":"","n":null,"l":null,"o":null})", ""},
        ValidateCase{"FormatNotChecked", R"({"s":"","n":1,"d":"not a date"})", ""},
        ValidateCase{"MissingRequired", R"({"s":""})", R"(required: arguments lacks the members ["n"])"},
        ValidateCase{"MissingBoth", R"({})", R"(["s","n"])"},
        ValidateCase{"Unexpected", R"({"s":"","n":1,"zz":1})", R"(additionalProperties: unexpected member "zz")"},
        ValidateCase{"NullNotAdmitted", R"({"s":null,"n":1})", R"(type: member "s" has type null, want string)"},
        ValidateCase{"Fraction", R"({"s":"","n":1.5})", R"(type: member "n" has type number, want null or integer)"},
        ValidateCase{"StringForInteger", R"({"s":"","n":"1"})", "want null or integer"},
        ValidateCase{"Negative", R"({"s":"","n":1,"u":-1})", R"(minimum: member "u" is -1, want at least 0)"},
        ValidateCase{"BoolForNumber", R"({"s":"","n":1,"f":true})", "want number"},
        ValidateCase{"EnumOutside", R"({"s":"","n":1,"e":"sideways"})", R"(enum: member "e" is "sideways")"},
        ValidateCase{"EnumNull", R"({"s":"","n":1,"e":null})", "want string"},
        ValidateCase{"ItemMissingMember", R"({"s":"","n":1,"l":[{"k":"a"},{}]})",
                     R"(required: member "l[1]" lacks the members ["k"])"},
        ValidateCase{"ItemExtraMember", R"({"s":"","n":1,"l":[{"k":"a","j":1}]})", R"(unexpected member "l[0].j")"},
        ValidateCase{"ItemWrongType", R"({"s":"","n":1,"l":["x"]})", R"(member "l[0]" has type string, want object)"},
        ValidateCase{"NestedWrongType", R"({"s":"","n":1,"o":{"x":"1"}})", R"(member "o.x" has type string)"},
        ValidateCase{"ListNotArray", R"({"s":"","n":1,"l":{}})", "want null or array"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteSchema, KeyOrder) {
    tools::Schema item;
    item.type = {"string"};
    item.title = "T";
    // The empty string is a real enum value and must appear in the output; only an unset list is
    // left out.
    item.enumValues = std::vector<std::string>{"", "a"};
    tools::Schema list;
    list.type = {"null", "array"};
    list.items.push_back(item);
    list.description = "D";
    tools::Schema u;
    u.type = {"integer"};
    // Zero shows that the writer tests whether a minimum is set, not whether it is non-zero.
    u.minimum = 0;
    tools::Schema d;
    d.type = {"string"};
    d.title = "日付";
    d.description = "<x>";
    d.format = "date";
    tools::Schema root;
    root.type = {"object"};
    // The names are deliberately not in alphabetical order: the output must keep the order of the
    // vector, l, u, d.
    root.properties = {{"l", list}, {"u", u}, {"d", d}};
    root.required = {"l"};
    root.additionalProperties = false;
    EXPECT_EQ(tools::WriteSchema(root),
              R"({"type":"object","properties":{"l":{"type":["null","array"],"items":{"type":"string","title":"T",)"
              R"("enum":["","a"]},"description":"D"},"u":{"type":"integer","minimum":0},"d":{"type":"string",)"
              R"("title":"日付","description":"\u003cx\u003e","format":"date"}},"required":["l"],)"
              R"("additionalProperties":false})");
}

// Empty properties and required lists vanish from the output, but additionalProperties stays
// because false is a set value.
TEST(WriteSchema, EmptyRecord) {
    tools::Schema root;
    root.type = {"object"};
    root.additionalProperties = false;
    EXPECT_EQ(tools::WriteSchema(root), R"({"type":"object","additionalProperties":false})");
}

}  // namespace

#include "tools/values.hpp"

#include <gtest/gtest.h>

#include "tools/item.hpp"

namespace tools {
namespace {

TEST(Pagination, Defaults) {
    struct Case {
        std::optional<int64_t> offset, limit;
        int64_t wantOffset, wantLimit, wantKeptLimit;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0, 10, 10},
        {-1, 0, -1, 10, 0},
        {5, -3, 5, 10, -3},
        {0, 1, 0, 1, 1},
        {0, 250, 0, 250, 250},
    };
    for (const auto& c : cases) {
        auto p = MakePagination(c.offset, c.limit);
        auto k = MakePaginationKeepingLimit(c.offset, c.limit);
        EXPECT_EQ(p.offset, c.wantOffset);
        EXPECT_EQ(p.limit, c.wantLimit) << c.limit.value_or(-999);
        EXPECT_EQ(k.offset, c.wantOffset);
        EXPECT_EQ(k.limit, c.wantKeptLimit) << c.limit.value_or(-999);
    }
}

struct Dates {
    util::NullTime a, b, c;
    static constexpr auto Fields() { return std::tuple{F("a", &Dates::a), F("b", &Dates::b), F("c", &Dates::c)}; }
};

TEST(ConvertDates, InOrderUntilTheFirstFailure) {
    Dates out;
    util::Date a("2024-02-29"), b(""), c("2024-02-30");
    auto err = ConvertDates({{"aDate", a, out.a}, {"bDate", b, out.b}, {"cDate", c, out.c}});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message().rfind("cDateが不正(2024-02-30): ", 0), 0u) << err.message();

    util::Date bad("2023-02-29");
    err = ConvertDates({{"first", bad, out.a}, {"second", c, out.b}});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message().rfind("firstが不正(2023-02-29): ", 0), 0u) << err.message();

    Dates ok;
    ASSERT_FALSE(ConvertDates({{"aDate", a, ok.a}, {"bDate", b, ok.b}}));
    EXPECT_EQ(*Encode(ok), R"({"a":"2024-02-29T00:00:00+09:00","b":null,"c":null})");
}

struct Values {
    util::Nullable<std::string> text;
    util::Nullable<int64_t> id;
    util::Nullable<Decimal> amount;
    util::Nullable<bool> flag;
    static constexpr auto Fields() {
        return std::tuple{F("text", &Values::text), F("id", &Values::id), F("amount", &Values::amount),
                          F("flag", &Values::flag)};
    }
};

TEST(BodyValues, NullRules) {
    Values given{TextOrNull("x"), PositiveOrNull(7), AmountOrNull(1e21), ValueOrNull<bool>(false)};
    EXPECT_EQ(*Encode(given), R"({"text":"x","id":7,"amount":1000000000000000000000,"flag":false})");
    Values zero{TextOrNull(""), PositiveOrNull(0), AmountOrNull(0.0), ValueOrNull<bool>(std::nullopt)};
    EXPECT_EQ(*Encode(zero), R"({"text":null,"id":null,"amount":0,"flag":null})");
    EXPECT_FALSE(PositiveOrNull(-5).valid());
    Values small{{}, {}, AmountOrNull(1e-7), {}};
    EXPECT_EQ(*Encode(small), R"({"text":null,"id":null,"amount":0.0000001,"flag":null})");
}

// The variants differ only where they should: the end date-time of a text
// value and its description, the inquiry-route member, the toggle member and
// whether its value is required.
TEST(ItemEntry, VariantSchemas) {
    Overrides o{Override<Datetime>(DatetimeFragment("日時"))};
    auto client = SchemaFor<item::ClientItem>(o);
    auto order = SchemaFor<item::OrderItem>(o);
    auto product = SchemaFor<item::ProductItem>(o);
    auto report = SchemaFor<item::ReportItem>(o);
    ASSERT_TRUE(client && order && product && report);
    auto names = [](const Schema& s) {
        std::vector<std::string> out;
        for (const auto& p : s.properties) out.push_back(p.name);
        return out;
    };
    const std::vector<std::string> six = {"itemID",           "itemType",         "itemTextData",
                                          "itemNumericData",  "itemSelectionData", "itemUuidData"};
    EXPECT_EQ(names(*client), six);
    EXPECT_EQ(WriteSchema(*client), WriteSchema(*SchemaFor<item::ClientResponsibleItem>(o)));
    auto plus = [&](std::vector<std::string> extra) {
        auto v = six;
        v.insert(v.end(), extra.begin(), extra.end());
        return v;
    };
    EXPECT_EQ(names(*order), plus({"itemInquiryRouteData", "itemToggleData"}));
    EXPECT_EQ(names(*product), plus({"itemToggleData"}));
    EXPECT_EQ(names(*report), plus({"itemToggleData"}));

    EXPECT_EQ(WriteSchema(client->properties[2].schema),
              R"j({"type":["null","object"],"properties":{"value":{"type":"string","description":"値"},)j"
              R"j("ruby":{"type":"string","description":"ルビ"}},"description":"項目タイプが文字列型の場合のデータ",)j"
              R"j("additionalProperties":false})j");
    EXPECT_EQ(WriteSchema(order->properties[2].schema.properties[2].schema),
              R"({"type":"string","title":"日時","description":"日時To","format":"date-time"})");
    EXPECT_EQ(*report->properties[2].schema.properties[2].schema.description, "終了日時");

    EXPECT_EQ(WriteSchema(order->properties[7].schema),
              R"j({"type":["null","object"],"properties":{"value":{"type":"boolean","description":"値"},)j"
              R"j("term":{"type":"string","description":"期間"}},)j"
              R"j("description":"項目タイプがトグルボタン型の場合のデータ","required":["value"],)j"
              R"j("additionalProperties":false})j");
    EXPECT_TRUE(report->properties[6].schema.required.empty());  // its toggle value may be left out
    EXPECT_EQ(product->properties[6].schema.required, std::vector<std::string>{"value"});
    EXPECT_EQ(order->properties[6].schema.required,
              (std::vector<std::string>{"inquiryRouteCategoryId", "inquiryRouteId"}));
}

struct Holder {
    List<item::OrderItem> orderItemList;
    List<item::ReportItem> reportItemList;
    static constexpr auto Fields() {
        return std::tuple{F("orderItemList", &Holder::orderItemList), F("reportItemList", &Holder::reportItemList)};
    }
};

TEST(ItemEntry, WrittenBackWithEmptyMembersLeftOut) {
    auto h = Decode<Holder>(nlohmann::json::parse(R"({
        "orderItemList":[{"itemID":"i","itemType":"t","itemTextData":{"value":"v","datetimeTo":"2024-01-01T10:00:00+09:00"},
                          "itemSelectionData":{"values":[]},"itemToggleData":{"value":false}}],
        "reportItemList":[{"itemID":"","itemType":"","itemToggleData":{"value":false,"term":""},"itemUuidData":null}]})"));
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(*EncodeToData(*h),
              R"({"param":{"toData":{"orderItemList":[{"itemID":"i","itemType":"t",)"
              R"("itemTextData":{"value":"v","datetimeTo":"2024-01-01T10:00:00+09:00"},"itemSelectionData":{},)"
              R"("itemToggleData":{"value":false}}],"reportItemList":[{"itemID":"","itemType":"","itemToggleData":{}}]}}})");
    Holder none;
    EXPECT_EQ(*EncodeToData(none), R"({"param":{"toData":{"orderItemList":null,"reportItemList":null}}})");
}

}  // namespace
}  // namespace tools

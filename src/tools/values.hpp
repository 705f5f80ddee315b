// Body values shared by the tool modules: text-or-null, value-or-null and
// amount-or-null members, the paging pair of the list searches, date
// arguments converted in a fixed order, the date and date-time schema
// overrides, and the wrapped body of the write tools.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json/writer.hpp"
#include "tools/record.hpp"
#include "tools/schema.hpp"
#include "util/named_text.hpp"
#include "util/nullable.hpp"
#include "util/parse.hpp"

namespace tools {

// Datetime is a date-time text that the backend receives unchanged.
struct Datetime : util::NamedText<Datetime> {
    using NamedText::NamedText;
};

// DateFragment is the schema override of util::Date titled |title|.
Fragment DateFragment(std::string_view title);

// DatetimeFragment is the schema override of Datetime titled |title|.
Fragment DatetimeFragment(std::string_view title);

// TextOrNull gives null for "" and the text otherwise.
util::Nullable<std::string> TextOrNull(const std::string& s);

// PositiveOrNull gives a linkage ID above 0, and null for 0 or less.
util::Nullable<int64_t> PositiveOrNull(int64_t id);

// ValueOrNull gives the value whenever it was given (0 and false included),
// and null when it was null or left out.
template <class T>
util::Nullable<T> ValueOrNull(const std::optional<T>& v) {
    if (!v) return {};
    return *v;
}

// AmountOrNull is ValueOrNull for amounts, written as plain decimals.
util::Nullable<Decimal> AmountOrNull(const std::optional<double>& v);

// Pagination is the paging pair of the list search bodies.
struct Pagination {
    int64_t offset = 0;
    int64_t limit = 0;

    static constexpr auto Fields() {
        return std::tuple{F("offset", &Pagination::offset), F("limit", &Pagination::limit)};
    }
};

// kDefaultLimit is the page size when the caller gives none.
inline constexpr int64_t kDefaultLimit = 10;

// MakePagination takes the offset as given (null: 0; negative values pass)
// and the limit when it is 1 or more (null, 0 or negative: 10); no upper
// bound is applied.
Pagination MakePagination(const std::optional<int64_t>& offset, const std::optional<int64_t>& limit);

// MakePaginationKeepingLimit sends a given limit unchanged whatever its
// value; only null gives 10.
Pagination MakePaginationKeepingLimit(const std::optional<int64_t>& offset, const std::optional<int64_t>& limit);

// DateArg is one date argument: its name for the message, its text, and
// where the converted instant goes.
struct DateArg {
    std::string_view name;
    const util::Date& value;
    util::NullTime& out;
};

// ConvertDates converts |args| in the order given with util::ParseDate and
// stops at the first failure, "<name>が不正(<text>): <cause>". An empty text
// gives null.
common::Error ConvertDates(std::initializer_list<DateArg> args);

// EncodeToData writes the body of the write tools that send their argument
// record back whole: {"param":{"toData":<params>}}. The record keeps its own
// member names and order; members marked left-out-when-empty are left out
// at every depth when empty, the others are always written.
template <Record P>
common::Result<std::string> EncodeToData(const P& params) {
    json::Writer w;
    w.BeginObject();
    w.Key("param");
    w.BeginObject();
    w.Key("toData");
    detail::encodeValue(w, params);
    w.EndObject();
    w.EndObject();
    if (w.error()) return w.error();
    return w.Take();
}

}  // namespace tools

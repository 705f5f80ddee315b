#include "tools/values.hpp"

namespace tools {

Fragment DateFragment(std::string_view title) {
    return Fragment{.type = "string", .title = std::string(title), .enumValues = {}, .format = "date"};
}

Fragment DatetimeFragment(std::string_view title) {
    return Fragment{.type = "string", .title = std::string(title), .enumValues = {}, .format = "date-time"};
}

util::Nullable<std::string> TextOrNull(const std::string& s) {
    if (s.empty()) return {};
    return s;
}

util::Nullable<int64_t> PositiveOrNull(int64_t id) {
    if (id <= 0) return {};
    return id;
}

util::Nullable<Decimal> AmountOrNull(const std::optional<double>& v) {
    if (!v) return {};
    return Decimal{*v};
}

Pagination MakePagination(const std::optional<int64_t>& offset, const std::optional<int64_t>& limit) {
    return {offset.value_or(0), limit && *limit >= 1 ? *limit : kDefaultLimit};
}

Pagination MakePaginationKeepingLimit(const std::optional<int64_t>& offset, const std::optional<int64_t>& limit) {
    return {offset.value_or(0), limit.value_or(kDefaultLimit)};
}

common::Error ConvertDates(std::initializer_list<DateArg> args) {
    for (const DateArg& a : args) {
        auto t = util::ParseDate(a.value.value);
        if (!t) return common::WrapErrorf(t.error(), "{}が不正({}): {}", a.name, a.value.value, t.error().message());
        a.out = *t;
    }
    return {};
}

}  // namespace tools

// Date arguments: a day given as YYYY-MM-DD, turned into the instant 00:00 of
// that day in Japan time (+09:00, no daylight saving).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "util/named_text.hpp"
#include "util/nullable.hpp"

namespace util {

// Date is the text of a calendar day, YYYY-MM-DD; empty means no day.
struct Date : NamedText<Date> {
    using NamedText::NamedText;
};

// Time is an instant. It is written as RFC 3339 text at +09:00, with
// fractional seconds only when they are not zero.
// Whole seconds and the fraction are kept apart: a nanosecond count since
// 1970 overflows beyond the years 1677 to 2262, and days run from 0000 to 9999.
struct Time {
    std::chrono::sys_seconds at;
    std::chrono::nanoseconds sub{0};  // 0 <= sub < 1 s

    Time() = default;
    template <class Duration>
    Time(std::chrono::sys_time<Duration> t)
        : at(std::chrono::floor<std::chrono::seconds>(t)),
          sub(std::chrono::duration_cast<std::chrono::nanoseconds>(t - at)) {}

    std::string Format() const;
    friend bool operator==(const Time&, const Time&) = default;
};

// NullTime is a nullable date-time: written as null when not set.
using NullTime = Nullable<Time>;

// ParseDate turns |text| into 00:00:00+09:00 of that day. The empty text gives
// a value that is not set and no error; anything but an existing day written
// exactly as YYYY-MM-DD is a parse error (with a value that is not set).
common::Result<NullTime> ParseDate(std::string_view text);

}  // namespace util

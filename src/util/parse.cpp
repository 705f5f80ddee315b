/*
 * Turns a calendar day into an instant and an instant into text, both at a fixed nine hours ahead
 * of UTC. ParseDate checks the shape, then the month, then the day, and subtracts the offset;
 * Time::Format adds it back before splitting off the day.
 */
#include "util/parse.hpp"

#include <fmt/format.h>

namespace util {

namespace {

constexpr auto kJapanOffset = std::chrono::hours(9);

}  // namespace

std::string Time::Format() const {
    using namespace std::chrono;
    auto local = at + kJapanOffset;
    // Rounding down, not toward zero, keeps the time of day non-negative for instants before 1970.
    auto day = floor<days>(local);
    year_month_day ymd{day};
    hh_mm_ss<seconds> tod{local - day};
    std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  tod.hours().count(), tod.minutes().count(), tod.seconds().count());
    if (auto ns = sub.count(); ns != 0) {
        // 250 ms gives "250000000", trimmed to "25". The non-zero test above guarantees a digit at
        // which the trimming stops.
        std::string frac = fmt::format("{:09d}", ns);
        while (frac.back() == '0') frac.pop_back();
        out += "." + frac;
    }
    out += "+09:00";
    return out;
}

common::Result<NullTime> ParseDate(std::string_view text) {
    if (text.empty()) return NullTime{};
    std::string full = std::string(text) + "T00:00:00+09:00";
    auto bad = [&](std::string_view why) {
        return common::Errorf("parsing time \"{}\": {}", full, why);
    };
    auto digits = [&](size_t from, size_t n, int& out) {
        out = 0;
        for (size_t i = from; i < from + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int y, m, d;
    // The length is tested first, so the fixed indexes and the digit reads stay within the text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(0, 4, y) || !digits(5, 2, m) ||
        !digits(8, 2, d))
        return bad("want a day written as YYYY-MM-DD");
    if (m < 1 || m > 12) return bad("month out of range");
    using namespace std::chrono;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    if (d < 1 || !ymd.ok()) return bad("day out of range");
    // 2024-01-05 becomes 2024-01-04 15:00 UTC.
    return NullTime{Time{sys_days{ymd} - kJapanOffset}};
}

}  // namespace util

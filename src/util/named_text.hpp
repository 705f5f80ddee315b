// NamedText gives a text argument a type of its own, so that a tool's schema
// overrides can single it out (dates, date-times, enumerations).
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace util {

// NamedTextBase marks every NamedText for the record walkers.
struct NamedTextBase {};

// NamedText is a string with a distinct type |Self|:
//   struct Date : util::NamedText<Date> { using NamedText::NamedText; };
template <class Self>
struct NamedText : NamedTextBase {
    std::string value;

    NamedText() = default;
    NamedText(std::string v) : value(std::move(v)) {}
    NamedText(const char* v) : value(v) {}
    NamedText(std::string_view v) : value(v) {}

    bool empty() const { return value.empty(); }
    const std::string& str() const { return value; }
    friend bool operator==(const NamedText& a, const NamedText& b) { return a.value == b.value; }
};

}  // namespace util

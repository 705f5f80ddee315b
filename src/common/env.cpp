/*
 * Reads settings from the process environment as strings, integers or booleans. The typed readers
 * fetch the raw text, trim it and hand it to a parser; both integer grammars share parseInt. A
 * value that cannot be parsed yields the caller's default together with the error, so the caller
 * decides whether to go on. Nothing is cached, so each call looks the variable up again.
 */
#include "common/env.hpp"

#include <cstdlib>

#include "common/platform.hpp"
#include "common/text.hpp"

namespace env {
namespace {

common::Error syntaxError(std::string_view text) {
    return common::Error::New("parsing " + common::Quote(text) + ": invalid syntax");
}

common::Error rangeError(std::string_view text) {
    return common::Error::New("parsing " + common::Quote(text) + ": value out of range");
}

// Covers ASCII only and ignores the locale; other characters come back unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// underscoreOK checks that every underscore sits between two digits, or
// between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
    char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
    size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
        i = 2;
        // The prefix counts as a digit, so "0x_1F" is accepted.
        saw = '0';
        hex = lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            // Rejects a leading underscore, as in "_1", and the second one in "1__0".
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    // Still on an underscore means that the text ended in one, as in "1_".
    return saw != '_';
}

// parseInt parses an optionally signed 64-bit integer. base 0 selects the
// base from the prefix and allows underscores; base 10 is plain decimal.
common::Result<int64_t> parseInt(std::string_view text, int base) {
    if (text.empty()) return syntaxError(text);
    std::string_view s = text;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return syntaxError(text);
    const bool auto_base = base == 0;
    if (auto_base) {
        base = 10;
        if (s[0] == '0') {
            // A prefix needs at least one character after it. A bare "0x" falls through to octal,
            // where x is no valid digit, and so ends as a syntax error. A lone "0" leaves nothing
            // to loop over and gives 0.
            if (s.size() >= 3 && lower(s[1]) == 'b') { base = 2; s.remove_prefix(2); }
            else if (s.size() >= 3 && lower(s[1]) == 'o') { base = 8; s.remove_prefix(2); }
            else if (s.size() >= 3 && lower(s[1]) == 'x') { base = 16; s.remove_prefix(2); }
            else { base = 8; s.remove_prefix(1); }
        }
    }
    // The smallest n for which n * base no longer fits in 64 bits: 2^60 for base 16,
    // 1844674407370955162 for base 10.
    const uint64_t cutoff = UINT64_MAX / static_cast<uint64_t>(base) + 1;
    uint64_t n = 0;
    bool underscores = false;
    for (char c : s) {
        int d;
        // Skipped here and checked once after the loop, because the rule depends on the neighbours
        // and the prefix. In plain decimal an underscore falls through to the syntax error.
        if (c == '_' && auto_base) {
            underscores = true;
            continue;
        } else if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (lower(c) >= 'a' && lower(c) <= 'z') {
            d = lower(c) - 'a' + 10;
        } else {
            return syntaxError(text);
        }
        if (d >= base) return syntaxError(text);
        if (n >= cutoff) return rangeError(text);
        n *= static_cast<uint64_t>(base);
        const uint64_t n1 = n + static_cast<uint64_t>(d);
        // The product fitted, but adding the digit may still wrap round, which shows as a smaller
        // sum.
        if (n1 < n) return rangeError(text);
        n = n1;
    }
    if (underscores && !underscoreOK(text)) return syntaxError(text);
    // The magnitude of INT64_MIN, one more than the largest positive value. Hence the two range
    // checks differ, and that one value is returned directly: negating it as an int64_t would
    // overflow.
    constexpr uint64_t limit = uint64_t{1} << 63;
    if (!neg && n >= limit) return rangeError(text);
    if (neg && n > limit) return rangeError(text);
    if (neg) return n == limit ? INT64_MIN : -static_cast<int64_t>(n);
    return static_cast<int64_t>(n);
}

std::string trimmed(std::string_view name) {
    return std::string(common::TrimSpace(Get(name)));
}

}  // namespace

common::Result<int64_t> ParseIntAuto(std::string_view text) { return parseInt(text, 0); }

common::Result<int64_t> ParseIntDecimal(std::string_view text) { return parseInt(text, 10); }

bool Lookup(std::string_view name, std::string* value) { return platform::LookupEnv(name, value); }

// Drops the found flag; a caller that must tell unset from empty needs Lookup.
std::string Get(std::string_view name) {
    std::string v;
    Lookup(name, &v);
    return v;
}

void Set(std::string_view name, std::string_view value) {
    platform::SetEnv(name, value);
}

void Unset(std::string_view name) { platform::UnsetEnv(name); }

std::string GetStringEnv(std::string_view name, std::string_view def) {
    std::string v = trimmed(name);
    if (v.empty()) return std::string(def);
    return v;
}

IntValue GetIntEnv(std::string_view name, int64_t def) {
    const std::string v = trimmed(name);
    if (v.empty()) return {def, {}};
    auto r = ParseIntAuto(v);
    if (!r) return {def, r.error()};
    return {*r, {}};
}

// Differs from GetIntEnv in the grammar alone: "010" is 10 here but 8 there, and "0x10" is an
// error.
IntValue GetInt64Env(std::string_view name, int64_t def) {
    const std::string v = trimmed(name);
    if (v.empty()) return {def, {}};
    auto r = ParseIntDecimal(v);
    if (!r) return {def, r.error()};
    return {*r, {}};
}

// The words are matched exactly, so mixed case such as "tRUE" gives the default and an error.
BoolValue GetBoolEnv(std::string_view name, bool def) {
    const std::string v = trimmed(name);
    if (v.empty()) return {def, {}};
    if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return {true, {}};
    if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return {false, {}};
    return {def, syntaxError(v)};
}

// Unlike GetIntEnv, a variable that is set but blank goes to the parser and is reported as an
// error with found true.
LookupValue LookupIntEnv(std::string_view name, int64_t def) {
    std::string raw;
    if (!Lookup(name, &raw)) return {def, false, {}};
    auto r = ParseIntAuto(common::TrimSpace(raw));
    if (!r) return {def, true, r.error()};
    return {*r, true, {}};
}

}  // namespace env

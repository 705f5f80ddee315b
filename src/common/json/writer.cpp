/*
 * Builds JSON text by appending to a string, with no tree in between. Each value method of Writer
 * first calls beforeValue, which settles the comma, then appends its text to out_. The stack
 * nonEmpty_ holds one flag per open container, and afterKey_ links a key to the value that follows
 * it. Calls must therefore nest properly: a key before each object member, and an End for each
 * Begin.
 */
#include "common/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "common/text.hpp"

namespace json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// appendFixed writes |v| in positional notation with the shortest digits
// that read back to |v|, padded with zeros (so 1.2345e300 gives 12345 and
// 296 zeros, not the exact binary value).
void appendFixed(std::string& out, double v) {
    // Needs a finite |v|: the parsing below relies on an 'e' in the text.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
    if (!s.empty() && s[0] == '-') {
        out.push_back('-');
        s.remove_prefix(1);
    }
    size_t e = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exp = 0;
    // from_chars rejects a leading '+', so it is skipped; a '-' is left for it to parse.
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
    // The value is 0.d1d2... times 10^(exp+1); |point| digits precede the point.
    int point = exp + 1;
    // 1.5e-7 has digits 15 and point -6, giving 0.00000015.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        // 1200 has digits 12 and point 4, so two zeros follow; 123.45 has point 3 and is split
        // after 123.
        out += digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<size_t>(point));
        out.push_back('.');
        out += digits.substr(static_cast<size_t>(point));
    }
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
            ++i;
            continue;
        }
        size_t n = common::ValidRuneLen(s, i);
        if (n == 0) {
            // Each byte that does not start a valid sequence stands alone.
            out += "\\ufffd";
            ++i;
            continue;
        }
        // U+2028 and U+2029 are E2 80 A8 / E2 80 A9.
        if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
            // Both are legal in JSON, but older JavaScript treats them as line ends inside string
            // literals.
            out += (static_cast<unsigned char>(s[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    out.push_back('"');
}

void AppendFloat(std::string& out, double v) {
    double a = std::fabs(v);
    // Zero is excluded here so that it takes the positional path, where negative zero comes out as
    // -0.
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
        // The exponent keeps two digits except that e-07 becomes e-7.
        size_t n = s.size();
        // 1e-07 is cut to "1e-" and gets its last digit back; 1e-10 and 1e+21 stay as they are.
        if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
            out.append(s.substr(0, n - 2));
            out.push_back(s[n - 1]);
        } else {
            out.append(s);
        }
        return;
    }
    appendFixed(out, v);
}

void AppendPlainDecimal(std::string& out, double v) {
    // Negative zero also compares equal to 0, so it loses its sign here, unlike in AppendFloat.
    if (v == 0) {
        out.push_back('0');
        return;
    }
    appendFixed(out, v);
}

void Writer::beforeValue() {
    // Key has already written the comma for this member, so a value after a key adds none.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // With no container open nothing is separated: two top-level values would run together.
    if (!nonEmpty_.empty()) {
        if (nonEmpty_.back()) out_.push_back(',');
        nonEmpty_.back() = true;
    }
}

void Writer::Null() { beforeValue(); out_ += "null"; }

void Writer::Bool(bool v) { beforeValue(); out_ += v ? "true" : "false"; }

void Writer::Int(int64_t v) { beforeValue(); out_ += std::to_string(v); }

void Writer::Uint(uint64_t v) { beforeValue(); out_ += std::to_string(v); }

void Writer::Float(double v) {
    beforeValue();
    if (!std::isfinite(v)) {
        // The first error is kept; null still goes out so that the text stays well-formed.
        if (!err_) err_ = common::Errorf("json: unsupported value: {}", std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf"));
        out_ += "null";
        return;
    }
    AppendFloat(out_, v);
}

void Writer::Decimal(double v) {
    beforeValue();
    if (!std::isfinite(v)) {
        if (!err_) err_ = common::Errorf("json: unsupported value: {}", std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf"));
        out_ += "null";
        return;
    }
    AppendPlainDecimal(out_, v);
}

void Writer::String(std::string_view v) { beforeValue(); AppendString(out_, v); }

// The text is neither checked nor escaped, so it must be exactly one complete JSON value.
void Writer::Raw(std::string_view json) { beforeValue(); out_.append(json); }

// beforeValue runs before the push, so the comma and the flag belong to the parent container.
void Writer::BeginObject() { beforeValue(); out_.push_back('{'); nonEmpty_.push_back(false); }

void Writer::Key(std::string_view name) {
    if (!nonEmpty_.empty()) {
        if (nonEmpty_.back()) out_.push_back(',');
        nonEmpty_.back() = true;
    }
    AppendString(out_, name);
    out_.push_back(':');
    afterKey_ = true;
}

// Needs an open container, since pop_back on an empty stack is undefined.
void Writer::EndObject() { out_.push_back('}'); nonEmpty_.pop_back(); }

void Writer::BeginArray() { beforeValue(); out_.push_back('['); nonEmpty_.push_back(false); }

void Writer::EndArray() { out_.push_back(']'); nonEmpty_.pop_back(); }

}  // namespace json

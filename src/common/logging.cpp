/*
 * Turns values into log entries and writes them to standard error through four global logger
 * pointers. Log joins its values with Sprint, and Logf runs Sprintf, which parses the format and
 * hands each verb to formatOne and then pad; both paths meet in DefaultLogger::emit, which adds
 * the time and writes under one mutex. SetDefaultsFor aims each pointer at its level's logger or
 * at a shared silent one. The pointers themselves are not synchronized, so the level may change
 * only while no other thread logs.
 */
#include "common/logging.hpp"

#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "common/env.hpp"
#include "common/platform.hpp"
#include "common/text.hpp"

namespace logging {
namespace {

// Goes by kind alone: an error prints as words but does not count as text, so Sprint puts a blank
// between two errors.
bool isText(const Arg& a) { return a.kind == Arg::Kind::Text; }

// defaultText is the %v form of a value.
std::string defaultText(const Arg& a) {
    switch (a.kind) {
        case Arg::Kind::Text: return a.text;
        case Arg::Kind::Int: return std::to_string(a.i);
        case Arg::Kind::Uint: return std::to_string(a.u);
        case Arg::Kind::Bool: return a.b ? "true" : "false";
        case Arg::Kind::Float: return fmt::format("{}", a.f);
        // An Error that tests false holds no error and prints as "<nil>".
        case Arg::Kind::Err: return a.err ? a.err.message() : "<nil>";
    }
    return {};
}

// These names appear only in the diagnostics for bad verbs and surplus values, such as
// "%!d(string=x)".
std::string typeName(const Arg& a) {
    switch (a.kind) {
        case Arg::Kind::Text: return "string";
        case Arg::Kind::Int: return "int";
        case Arg::Kind::Uint: return "uint";
        case Arg::Kind::Bool: return "bool";
        case Arg::Kind::Float: return "float64";
        case Arg::Kind::Err: return "error";
    }
    return {};
}

std::string badVerb(std::string_view verb, const Arg& a) {
    // An empty error has no type or value to show, so %d gives "%!d(<nil>)", whereas %s on the
    // integer 3 gives "%!s(int=3)".
    if (a.kind == Arg::Kind::Err && !a.err) return fmt::format("%!{}(<nil>)", verb);
    return fmt::format("%!{}({}={})", verb, typeName(a), defaultText(a));
}

std::string hexOf(std::string_view bytes, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a plain char may be negative from 0x80 up, and the shift would
    // then index before the table.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

// truncateRunes keeps the first |n| UTF-8 characters.
std::string truncateRunes(const std::string& s, int n) {
    size_t i = 0;
    int count = 0;
    while (i < s.size()) {
        // Tested only at the start of a character, so the cut never splits a multi-byte one: n = 2
        // on "日本語" returns its first six bytes.
        if (count == n) return s.substr(0, i);
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    return s;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is one per character in
// valid text.
size_t runeCount(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The flags and numbers parsed from one verb. -1 means "not given", which differs from 0: a
// precision of 0 cuts text to nothing.
struct Verb {
    bool minus = false, plus = false, zero = false;
    int width = -1, precision = -1;
};

// Width counts characters, not bytes, and longer text is never cut. '-' wins over '0', and '0' has
// an effect only on numeric values; text is filled with blanks.
std::string pad(std::string s, const Verb& vb, bool numeric) {
    if (vb.width < 0) return s;
    const size_t n = runeCount(s);
    if (n >= static_cast<size_t>(vb.width)) return s;
    const size_t fill = static_cast<size_t>(vb.width) - n;
    if (vb.minus) return s + std::string(fill, ' ');
    if (vb.zero && numeric) {
        // Zeros go behind the sign, so -7 with "%05d" becomes "-0007" and not "000-7".
        size_t at = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
        s.insert(at, fill, '0');
        return s;
    }
    return std::string(fill, ' ') + s;
}

// Formats one value for one verb. |verbText| is the verb as written and serves only the
// diagnostics, which return at once and so are not padded to the width.
std::string formatOne(char32_t verb, std::string_view verbText, const Verb& vb, const Arg& a) {
    const bool numeric = a.kind == Arg::Kind::Int || a.kind == Arg::Kind::Uint || a.kind == Arg::Kind::Float;
    std::string s;
    switch (verb) {
        case 'v':
        case 'w':
            s = defaultText(a);
            if (vb.plus && a.kind == Arg::Kind::Int && a.i >= 0) s = "+" + s;
            if (a.kind == Arg::Kind::Text || a.kind == Arg::Kind::Err)
                if (vb.precision >= 0) s = truncateRunes(s, vb.precision);
            break;
        case 's':
            // An empty error is refused here and under %q, while %v and %w print it as "<nil>".
            if (a.kind != Arg::Kind::Text && !(a.kind == Arg::Kind::Err && a.err)) return badVerb(verbText, a);
            s = defaultText(a);
            if (vb.precision >= 0) s = truncateRunes(s, vb.precision);
            break;
        case 'q':
            if (a.kind != Arg::Kind::Text && !(a.kind == Arg::Kind::Err && a.err)) return badVerb(verbText, a);
            s = defaultText(a);
            if (vb.precision >= 0) s = truncateRunes(s, vb.precision);
            // Quoting comes after the truncation; the other way round, the cut could drop the
            // closing quote or split an escape.
            s = common::Quote(s);
            break;
        case 'd':
            if (a.kind == Arg::Kind::Int) s = std::to_string(a.i);
            else if (a.kind == Arg::Kind::Uint) s = std::to_string(a.u);
            else return badVerb(verbText, a);
            if (vb.plus && a.kind == Arg::Kind::Int && a.i >= 0) s = "+" + s;
            break;
        case 'x':
        case 'X': {
            const bool upper = verb == 'X';
            if (a.kind == Arg::Kind::Int) {
                // Negating in unsigned arithmetic keeps the smallest int64_t defined, since its
                // magnitude does not fit the signed type. -255 gives the magnitude 255 and prints
                // as "-ff".
                const uint64_t mag = a.i < 0 ? 0 - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i);
                s = (a.i < 0 ? "-" : "") + (upper ? fmt::format("{:X}", mag) : fmt::format("{:x}", mag));
            } else if (a.kind == Arg::Kind::Uint) {
                s = upper ? fmt::format("{:X}", a.u) : fmt::format("{:x}", a.u);
            } else if (a.kind == Arg::Kind::Text || (a.kind == Arg::Kind::Err && a.err)) {
                s = hexOf(defaultText(a), upper);
            } else {
                return badVerb(verbText, a);
            }
            break;
        }
        case 't':
            if (a.kind != Arg::Kind::Bool) return badVerb(verbText, a);
            s = defaultText(a);
            break;
        case 'f':
            if (a.kind != Arg::Kind::Float) return badVerb(verbText, a);
            // Without a precision six decimals are written, so 0.5 becomes "0.500000".
            s = fmt::format("{:.{}f}", a.f, vb.precision >= 0 ? vb.precision : 6);
            if (vb.plus && a.f >= 0) s = "+" + s;
            break;
        default:
            return badVerb(verbText, a);
    }
    return pad(std::move(s), vb, numeric);
}

class DefaultLogger final : public Logger {
public:
    // constexpr so that the global loggers below can be constinit. Only a view of |level| is kept,
    // so the text must outlive the logger; string literals do.
    constexpr explicit DefaultLogger(std::string_view level) : level_(level) {}
    bool enabled() const override { return true; }

protected:
    void Write(const std::string& message) override {
        std::string m;
        // The 3 covers the two brackets and the blank.
        m.reserve(level_.size() + 3 + message.size());
        m += '[';
        m += level_;
        m += "] ";
        m += message;
        emit(m);
    }
    // The level word becomes part of the format, so a '%' in it would be read as a verb; the four
    // level words have none.
    void WriteFormatted(std::string_view format, const std::vector<Arg>& args) override {
        std::string f;
        f.reserve(level_.size() + 3 + format.size());
        f += '[';
        f += level_;
        f += "] ";
        f += format;
        emit(Sprintf(f, args));
    }

private:
    static void emit(const std::string& message);
    std::string_view level_;
};

// Because enabled() is false, Log and Logf stop before converting or formatting their values. The
// empty overrides only complete the interface.
class NoopLogger final : public Logger {
public:
    constexpr NoopLogger() = default;
    bool enabled() const override { return false; }

protected:
    void Write(const std::string&) override {}
    void WriteFormatted(std::string_view, const std::vector<Arg>&) override {}
};

std::mutex& writeMutex() {
    // Built on first use, which the language makes thread-safe, so logging from another file's
    // static constructor finds a ready mutex.
    static std::mutex mu;
    return mu;
}

void DefaultLogger::emit(const std::string& message) {
    std::time_t now = std::time(nullptr);
    std::tm tm = platform::LocalTime(now);
    char stamp[32];
    // The text takes 20 characters with a four-digit year, so 32 bytes leave room for it and the
    // terminating null.
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
    std::string entry;
    entry.reserve(sizeof stamp + message.size() + 1);
    entry += stamp;
    entry += message;
    // A message that already ends in a line feed does not get a second one. The text before it
    // keeps |entry| from being empty, which back() requires.
    if (entry.back() != '\n') entry += '\n';

    // Taken only once the entry is complete, so formatting never holds up other threads. It must
    // cover the whole call, because WriteStderr may need several system writes for one entry.
    std::lock_guard<std::mutex> lock(writeMutex());
    platform::WriteStderr(entry);
}

constinit DefaultLogger debugOn("DEBUG");
constinit DefaultLogger infoOn("INFO");
constinit DefaultLogger warnOn("WARN");
constinit DefaultLogger errorOn("ERROR");
constinit NoopLogger off;

}  // namespace

// constinit sets these before any code runs, so static constructors elsewhere can already log, at
// the "info" choice.
constinit Logger* Debug = &off;
constinit Logger* Info = &infoOn;
constinit Logger* Warn = &warnOn;
constinit Logger* Error = &errorOn;

std::string Sprint(const std::vector<Arg>& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        // "a", 1, 2, "b" gives "a1 2b": only the pair 1 and 2 has no text on either side.
        if (i > 0 && !isText(args[i]) && !isText(args[i - 1])) out += ' ';
        out += defaultText(args[i]);
    }
    return out;
}

// Copies literal text up to each '%', then reads flags, width, precision and verb in that order.
// |next| is the first unused argument, and what remains after the loop is reported as surplus.
std::string Sprintf(std::string_view format, const std::vector<Arg>& args) {
    std::string out;
    size_t next = 0;
    size_t i = 0;
    while (i < format.size()) {
        const size_t pct = format.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(format.substr(i));
            break;
        }
        out.append(format.substr(i, pct - i));
        i = pct + 1;
        Verb vb;
        // Blank and '#' are accepted but change nothing. A leading 0 is taken here as a flag, so
        // "%05d" means zero fill and width 5.
        for (; i < format.size(); ++i) {
            const char c = format[i];
            if (c == '-') vb.minus = true;
            else if (c == '+') vb.plus = true;
            else if (c == '0') vb.zero = true;
            else if (c == ' ' || c == '#') continue;
            else break;
        }
        auto readNumber = [&](int* dst) {
            int n = 0;
            bool any = false;
            // The bound on |n| prevents int overflow: reading stops once it reaches a million, and
            // the next digit is then taken as the verb.
            while (i < format.size() && format[i] >= '0' && format[i] <= '9' && n < 1000000) {
                n = n * 10 + (format[i] - '0');
                ++i;
                any = true;
            }
            if (any) *dst = n;
            return any;
        };
        readNumber(&vb.width);
        if (i < format.size() && format[i] == '.') {
            ++i;
            // A point without digits means precision 0, not "no precision".
            if (!readNumber(&vb.precision)) vb.precision = 0;
        }
        // The format ended inside a verb, as in "end%". Leaving the loop still lets surplus
        // arguments be reported below.
        if (i >= format.size()) {
            out += "%!(NOVERB)";
            break;
        }
        // The verb is one character, possibly multi-byte.
        size_t vlen = 1;
        const auto lead = static_cast<unsigned char>(format[i]);
        if (lead >= 0xC0) {
            while (i + vlen < format.size() && (static_cast<unsigned char>(format[i + vlen]) & 0xC0) == 0x80) ++vlen;
        }
        const std::string_view verbText = format.substr(i, vlen);
        // A multi-byte verb maps to a value that formatOne has no case for, so it ends in badVerb,
        // which prints the whole character from |verbText|.
        const char32_t verb = vlen == 1 ? static_cast<char32_t>(lead) : 0xFFFD;
        i += vlen;
        // Must come before the argument check, as "%%" uses up no argument.
        if (verb == '%') {
            out += '%';
            continue;
        }
        // Formatting goes on after a missing value, so later text is kept and each further verb
        // gets its own report.
        if (next >= args.size()) {
            out += "%!";
            out += verbText;
            out += "(MISSING)";
            continue;
        }
        // The argument is used up even when the verb does not suit it, which keeps later verbs
        // aligned with their values.
        out += formatOne(verb, verbText, vb, args[next++]);
    }
    if (next < args.size()) {
        out += "%!(EXTRA ";
        for (size_t k = next; k < args.size(); ++k) {
            if (k > next) out += ", ";
            if (args[k].kind == Arg::Kind::Err && !args[k].err) out += "<nil>";
            else out += typeName(args[k]) + "=" + defaultText(args[k]);
        }
        out += ')';
    }
    return out;
}

void SetDefaultsFor(std::string_view level) {
    const std::string l = common::ToLowerAscii(level);
    // Everything is switched off first and the branches only switch on. A text that matches none
    // of them, such as "warning", therefore silences all four, errors included.
    Debug = &off;
    Info = &off;
    Warn = &off;
    Error = &off;
    if (l == "debug") {
        Debug = &debugOn; Info = &infoOn; Warn = &warnOn; Error = &errorOn;
    } else if (l == "info") {
        Info = &infoOn; Warn = &warnOn; Error = &errorOn;
    } else if (l == "warn") {
        Warn = &warnOn; Error = &errorOn;
    } else if (l == "error") {
        Error = &errorOn;
    }
}

void SetDefaults() { SetDefaultsFor(env::GetStringEnv("LOG_LEVEL", "info")); }

}  // namespace logging

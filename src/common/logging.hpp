// The four process-wide loggers, chosen once at start from LOG_LEVEL. Each
// entry is "YYYY/MM/DD hh:mm:ss [LEVEL] message" written to standard error in
// one write under one lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.hpp"

namespace logging {

// Arg is one value handed to Log, Logf or Sprintf, reduced to the kinds the
// formatter knows. Text is the only kind that counts as "text" when Log joins.
struct Arg {
    enum class Kind { Text, Int, Uint, Bool, Float, Err };
    Kind kind = Kind::Text;
    std::string text;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0;
    bool b = false;
    common::Error err;
};

inline Arg ToArg(std::string_view v) { Arg a; a.kind = Arg::Kind::Text; a.text = std::string(v); return a; }
inline Arg ToArg(const std::string& v) { return ToArg(std::string_view(v)); }
inline Arg ToArg(const char* v) { return ToArg(std::string_view(v ? v : "")); }
inline Arg ToArg(const common::Error& v) { Arg a; a.kind = Arg::Kind::Err; a.err = v; return a; }
inline Arg ToArg(bool v) { Arg a; a.kind = Arg::Kind::Bool; a.b = v; return a; }
template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Arg ToArg(T v) {
    Arg a;
    if constexpr (std::is_signed_v<T>) { a.kind = Arg::Kind::Int; a.i = v; }
    else { a.kind = Arg::Kind::Uint; a.u = v; }
    return a;
}
template <typename T>
    requires std::is_floating_point_v<T>
Arg ToArg(T v) { Arg a; a.kind = Arg::Kind::Float; a.f = static_cast<double>(v); return a; }
inline Arg ToArg(const Arg& a) { return a; }

// Sprint joins the values' default texts, putting one blank between two
// neighbours only when neither is text.
std::string Sprint(const std::vector<Arg>& args);

// Sprintf formats printf-style. Verbs: %s %d %v %+v %q %x %X %t %f %w (as %v)
// and %%, with optional '-' and '0' flags, width and precision. A verb that
// does not suit its value, a missing value or a surplus value is reported in
// the output ("%!d(string=x)", "%!s(MISSING)", "%!(EXTRA ...)") rather than failing.
std::string Sprintf(std::string_view format, const std::vector<Arg>& args);

class Logger {
public:
    virtual ~Logger() = default;
    virtual bool enabled() const = 0;

    // Log writes one entry made of the values (texts, integers, errors...),
    // joined as Sprint joins them.
    template <typename... Args>
    void Log(const Args&... args) {
        if (enabled()) Write(Sprint({ToArg(args)...}));
    }

    // Logf formats printf-style with the verbs %s %d %v %+v %q (strings,
    // integers and common::Error values); the level word is joined to the
    // format before formatting.
    template <typename... Args>
    void Logf(std::string_view format, const Args&... args) {
        if (enabled()) WriteFormatted(format, {ToArg(args)...});
    }

protected:
    // Write emits one entry whose message body is |message|.
    virtual void Write(const std::string& message) = 0;
    virtual void WriteFormatted(std::string_view format, const std::vector<Arg>& args) = 0;
};

// Debug, Info, Warn and Error are never null. Before SetDefaults runs they
// hold the "info" choice.
extern Logger* Debug;
extern Logger* Info;
extern Logger* Warn;
extern Logger* Error;

// SetDefaults picks the loggers from LOG_LEVEL (default "info"); it runs once
// at process start before other threads exist.
void SetDefaults();

// SetDefaultsFor picks the loggers for a given level text (tests use it).
void SetDefaultsFor(std::string_view level);

}  // namespace logging

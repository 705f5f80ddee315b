// The four process-wide loggers, chosen once at start from LOG_LEVEL. Each
// entry is "YYYY/MM/DD hh:mm:ss [LEVEL] message" written to standard error in
// one write under one lock.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/printf.h>

namespace logging {

class Logger {
public:
    virtual ~Logger() = default;
    virtual bool enabled() const = 0;
    // Log writes one entry made of already-formatted |message|.
    virtual void Log(std::string_view message) = 0;
    // LogJson writes one value as JSON text (nothing in the system calls it).
    virtual void LogJson(std::string_view json) = 0;

    // Logf formats printf-style with the verbs %s %d %v %+v %q (strings,
    // integers and common::Error values); the level word is joined to the
    // format before formatting.
    template <typename... Args>
    void Logf(std::string_view format, const Args&... args);
};

// Debug, Info, Warn and Error are never null after SetDefaults.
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

// The program's command line. The server is configured through the
// environment only; the command line merely asks for the version or for a
// short usage text, which must work without any setting in place.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace for_local {

// kProgramName is the name the version line and the usage text give.
inline constexpr std::string_view kProgramName = "norvak-mcp-server";

// kUsageExitCode ends a process whose command line was refused.
inline constexpr int kUsageExitCode = 2;

struct Command {
    enum class Action {
        Serve,    // no arguments: start the server
        Print,    // write |text| to standard output and end with 0
        Refuse,   // write |text| to standard error and end with kUsageExitCode
    };
    Action action = Action::Serve;
    std::string text;
};

// ParseCommandLine reads the arguments that follow the program name:
// none (serve), "--version" or "--help" alone; anything else is refused.
Command ParseCommandLine(std::span<const std::string_view> args);

// VersionLine is one line: the program name, its version (the one the
// backend identification header carries) and the platform it was built for.
std::string VersionLine();

// HelpText is the usage text: the options and every setting with its default.
std::string HelpText();

}  // namespace for_local

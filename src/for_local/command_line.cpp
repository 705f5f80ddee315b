/*
 * Turns the program's arguments into a decision to serve, print or refuse, and builds the texts
 * that go with it. Nothing here writes output, ends the process or reads the environment: the
 * caller receives a Command and acts on it. The help text is assembled from the kSettings table,
 * whose defaults are plain text and not linked to the code that reads the variables. A changed
 * default must therefore be changed in the table as well.
 */
#include "for_local/command_line.hpp"

#include "common/platform_target.hpp"
#include "for_local/version.hpp"

namespace for_local {

namespace {

// One entry of the help text. The views refer to string literals, which live as long as the
// program, so the table can be constexpr and needs no allocation.
struct Setting {
    std::string_view names;  // one variable, or several that act together
    // Shown between brackets and never parsed, so it may be a word such as "required" or "off".
    // Where it is a number it has to be kept equal to the real default by hand: 33554432 for
    // MCP_MAX_BATCH_ANSWER_BYTES is 32 * 1024 * 1024, the size_t{32} << 20 of EndpointSettings.
    std::string_view fallback;
    std::string_view meaning;
};

// The settings as the README's configuration table gives them.
constexpr Setting kSettings[] = {
    {"PORT", "8080", "listener port (0x, 0o, 0b and leading-0 octal accepted)"},
    {"SHUTDOWN_TIMEOUT_SEC", "5", "graceful stop deadline, seconds"},
    {"HTTP_SERVER_HEADER_TIMEOUT_SEC", "10",
     "seconds a request head may take before 408 and close; 0 or less: no limit"},
    {"HTTP_SERVER_MAX_CONNS", "50000", "open client connections; 0 or less: no cap"},
    {"HTTP_SERVER_MAX_HEADER_BYTES", "65536",
     "bytes of a request head (HTTP/2: the decoded header list); over it: 431. 0 or less: no limit"},
    {"HTTP_SERVER_MAX_HEADER_FIELDS", "100", "header fields in a request head; over it: 431. 0 or less: no limit"},
    {"HTTP_SERVER_H2_RESET_BURST", "100",
     "HTTP/2 streams a client may reset at once before the connection ends; 0 or less: no limit"},
    {"HTTP_SERVER_H2_RESET_RATE", "10", "resets a second added back to that allowance"},
    {"HTTP_SERVER_BODY_TIMEOUT_SEC", "30",
     "seconds a request body may bring no byte before 408 and close; 0 or less: no limit"},
    {"HTTP_SERVER_WRITE_TIMEOUT_SEC", "30",
     "seconds an answer may go unread before its connection ends; 0 or less: no limit"},
    {"HTTP_SERVER_BODY_MEMORY_BYTES", "67108864",
     "request bodies held in memory at once, all connections; over it: 503. 0 or less: no bound"},
    {"MCP_MAX_BATCH_ANSWER_BYTES", "33554432",
     "the answers of one JSON-RPC batch taken together; 0 or less: no bound"},
    {"LOG_LEVEL", "info", "debug, info, warn or error; anything else silences the log"},
    {"NORVAK_BASEURL", "required", "backend base URL"},
    {"HTTP_CLIENT_TIMEOUT_SEC", "2", "per-attempt limit of backend requests, seconds; 0 or less: none"},
    {"HTTP_CLIENT_MAX_IDLE_CONNS_PER_HOST", "2",
     "idle backend connections kept per host by each event loop; 0 or less: none"},
    {"HTTP_CLIENT_MAX_RESPONSE_BYTES", "33554432",
     "largest backend answer held in memory; a longer one ends the call. 0 or less: no limit"},
    {"SSL_CERT_FILE, SSL_CERT_DIR", "system roots",
     "a PEM file / a hashed folder of trusted roots for the backend, replacing the system's"},
    {"MCP_HOST", "http://127.0.0.1:<PORT>", "the server's own base URL, used in procedures and OAuth URLs"},
    {"OAUTH_AUTHORIZATION_SERVER", "off", "turns on the OAuth protected-resource gate"},
    {"OAUTH_SCOPES", "openid,offline_access", "scopes published in the metadata"},
    {"ALLOW_TOOLS, DENY_TOOLS", "empty", "comma-separated tool names, services or operations"},
    {"ACCESS_TOKEN_TICKET_LIFETIME_SECONDS", "60", "lifetime of upload tickets, seconds"},
    {"RELAY_MAX_UPLOAD_BYTES", "none", "largest upload the relay takes; 0 or less: no limit"},
    {"REDIS_HOSTNAME, REDIS_PORT, REDIS_DATABASE, REDIS_USERNAME, REDIS_PASSWORD", "empty",
     "keep upload tickets in Redis instead of memory (host, port and database then required)"},
    {"K_SERVICE, K_REVISION, K_CONFIGURATION", "empty", "all three set: cleartext HTTP/2 (h2c) is served too"},
};

}  // namespace

// An option counts only when it is the sole argument and matches exactly, so "--version --help"
// and "--Version" both end in the refusal below. With no arguments the default Command is
// returned, which means Serve with an empty text.
Command ParseCommandLine(std::span<const std::string_view> args) {
    if (args.empty()) return {};
    if (args.size() == 1 && args[0] == "--version") return {Command::Action::Print, VersionLine()};
    if (args.size() == 1 && args[0] == "--help") return {Command::Action::Print, HelpText()};
    // Japanese like the other start errors; the usage line shows the
    // options as they are typed.
    std::string text = "不正な引数です: ";
    // Joins the arguments with single spaces and no quoting: "--port" and "8080" become "--port
    // 8080". A single empty argument adds nothing, so the message then ends right after the colon
    // and its space.
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) text += ' ';
        text += args[i];
    }
    text += "\nusage: ";
    text += kProgramName;
    text += " [--help | --version]\n";
    // The text is moved because a named string inside a braced initializer would otherwise be
    // copied.
    return {Command::Action::Refuse, std::move(text)};
}

// The result has the form "norvak-mcp-server <version> linux/amd64" and a line end. The system and
// processor come from the build target's constants, not from a query of the running machine.
std::string VersionLine() {
    std::string line(kProgramName);
    line += ' ';
    line += kVersion;
    line += ' ';
    line += platform::kTargetSystem;
    line += '/';
    line += platform::kTargetProcessor;
    line += '\n';
    return line;
}

// Shows the built-in defaults even when a variable is set, because no setting is read here. That
// is also why it works with required settings missing.
std::string HelpText() {
    std::string text = "usage: ";
    text += kProgramName;
    text += " [--help | --version]\n"
            "\n"
            "MCP server for the Norvak business service: an agent speaks MCP over streamable HTTP\n"
            "at /norvak/mcp/tools, each tool call goes to the backend with the caller's own token.\n"
            "\n"
            "  --help     print this text and exit\n"
            "  --version  print the name, version and platform and exit\n"
            "\n"
            "Without arguments the server starts. It is configured through environment variables,\n"
            "read at start (default in brackets):\n";
    // Entries appear in table order. The text so far ends with a line break, so the leading one
    // here leaves a blank line between entries. PORT gives "  PORT [8080]" and, on the next line,
    // its meaning indented by six spaces.
    for (const Setting& s : kSettings) {
        text += "\n  ";
        text += s.names;
        text += " [";
        text += s.fallback;
        text += "]\n      ";
        text += s.meaning;
        text += '\n';
    }
    return text;
}

}  // namespace for_local

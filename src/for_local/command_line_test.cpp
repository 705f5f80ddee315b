/*
 * Pins down the command line's three outcomes and the exact form of its texts. Most cases go
 * through the small parse helper; the version and help texts are also examined directly, because
 * scripts and users see them as they are.
 */
#include "for_local/command_line.hpp"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "for_local/version.hpp"

namespace for_local {
namespace {

// Allows a braced list at the call. The vector lasts only for this call, which is enough since
// Command owns its text.
Command parse(std::vector<std::string_view> args) { return ParseCommandLine(args); }

TEST(CommandLine, NoArgumentsServes) {
    Command c = parse({});
    EXPECT_EQ(c.action, Command::Action::Serve);
    EXPECT_EQ(c.text, "");
}

TEST(CommandLine, VersionAndHelpPrint) {
    Command v = parse({"--version"});
    EXPECT_EQ(v.action, Command::Action::Print);
    EXPECT_EQ(v.text, VersionLine());
    Command h = parse({"--help"});
    EXPECT_EQ(h.action, Command::Action::Print);
    EXPECT_EQ(h.text, HelpText());
}

TEST(CommandLine, AnythingElseIsRefused) {
    // Near misses: short forms, a wrong letter case, a trailing "=", an empty argument, and valid
    // options that are not alone.
    const std::vector<std::vector<std::string_view>> cases = {
        {"-h"}, {"-v"}, {"help"}, {"--Version"}, {"--version="}, {""}, {"--port", "8080"},
        {"--version", "--help"}, {"--help", "extra"},
    };
    for (const auto& args : cases) {
        std::string joined;
        // Rebuilds the joined arguments independently of the parser, to compare the whole message.
        for (auto a : args) joined += (joined.empty() ? "" : " ") + std::string(a);
        SCOPED_TRACE(joined);
        Command c = parse(args);
        EXPECT_EQ(c.action, Command::Action::Refuse);
        EXPECT_EQ(c.text, "不正な引数です: " + joined + "\nusage: norvak-mcp-server [--help | --version]\n");
    }
}

TEST(CommandLine, VersionLineNamesTheIdentifiedVersionAndPlatform) {
    // Kept in a named variable because the match results hold iterators into it.
    const std::string line = VersionLine();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(norvak-mcp-server (\S+) (linux|windows|darwin)/(amd64|arm64)\n)")))
        << line;
    // One version: the one the backend sees in the identification header.
    EXPECT_EQ(m[1].str(), std::string(kVersion));
    // The identification header's text has to end in a slash and this same version, so the two
    // cannot drift apart.
    EXPECT_TRUE(kIdentification.ends_with("/" + m[1].str()));
}

TEST(CommandLine, HelpListsOptionsAndSettingsWithDefaults) {
    const std::string help = HelpText();
    EXPECT_TRUE(help.starts_with("usage: norvak-mcp-server [--help | --version]\n")) << help;
    // The leading line break and two spaces tie each piece to the start of an entry, so a mention
    // inside some description does not count.
    for (const char* want : {"\n  --help ", "\n  --version ", "\n  PORT [8080]\n", "\n  SHUTDOWN_TIMEOUT_SEC [5]\n",
                             "\n  NORVAK_BASEURL [required]\n", "\n  LOG_LEVEL [info]\n",
                             "\n  K_SERVICE, K_REVISION, K_CONFIGURATION [empty]\n"})
        EXPECT_NE(help.find(want), std::string::npos) << want;
    EXPECT_TRUE(help.ends_with("\n"));
}

}  // namespace
}  // namespace for_local

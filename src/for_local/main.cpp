// Process entry of the local build.
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/env.hpp"
#include "common/httpserver/server.hpp"
#include "common/logging.hpp"
#include "common/platform.hpp"
#include "controller/route.hpp"
#include "for_local/command_line.hpp"
#include "for_local/entry.hpp"
#include "rest/access_token.hpp"
#include "rest/config.hpp"
#include "tools/catalog.hpp"

int main(int argc, char** argv) {
    // --version and --help answer before anything is read or started, so
    // they work without any setting in place.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const for_local::Command command = for_local::ParseCommandLine(args);
    if (command.action == for_local::Command::Action::Refuse) {
        std::fputs(command.text.c_str(), stderr);
        return for_local::kUsageExitCode;
    }
    if (command.action == for_local::Command::Action::Print) {
        std::fputs(command.text.c_str(), stdout);
        // A text that could not be written (a closed or full output) is a failure.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    // Before anything else: a write to a vanished peer (client, backend,
    // session store) must fail with an error, not end the process.
    platform::IgnoreBrokenPipeSignal();
    platform::TuneAllocator(httpserver::LoopCount());
    // Every reader of PORT (the listener, the own base URL) sees one value.
    if (env::Get("PORT").empty()) env::Set("PORT", "8080");
    logging::SetDefaults();
    for_local::Config config;
    config.routes.ownBaseUrl = rest::OwnBaseUrl(env::Get("MCP_HOST"), env::Get("PORT"));
    config.ticketLifetime = rest::LoadTokenLifetime();
    tools::Catalog();

    // Setup reads the rest of the configuration; the routes are built from
    // it, with the one backend every call goes to.
    common::Error err = httpserver::Run(
        [&config] { return for_local::setup(config); },
        [&config](httpserver::Mux&) {
            auto backend = std::make_shared<const util::Backend>(config.backend, util::ClientTransport(config.http));
            return controller::Route(config.routes, std::move(backend), config.tickets);
        },
        [&config] { for_local::close(config); });
    int code = 0;
    if (err) {
        if (!err.Is(httpserver::DeadlineExceededError)) std::fputs(err.message().c_str(), stderr);
        code = 1;
    }
    // Handlers cut off by a stop may still be running: leave without
    // tearing down what they use.
    std::fflush(nullptr);
    std::_Exit(code);
}

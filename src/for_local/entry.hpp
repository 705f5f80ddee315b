// The local build's setup and close, handed to the server runner.
#pragma once

#include <chrono>

#include "common/error.hpp"
#include "common/for_common/http_client.hpp"
#include "controller/route.hpp"
#include "rest/access_token.hpp"
#include "util/backend.hpp"

namespace for_local {

// Config is everything the routes and the backend are built from, read
// once at start; the server's own settings and the stores' are read by the
// runner and by setup.
struct Config {
    util::BackendSettings backend;
    for_common::HttpClientPtr http;    // the backend client, made by setup
    controller::Settings routes;
    std::chrono::seconds ticketLifetime = rest::kDefaultTokenLifetime;
    for_common::RedisClientPtr redis;  // the session store's client, when one is configured
    rest::TicketStorePtr tickets;      // made by setup, in the session store when one is configured
};

// setup clears the variables that must not reach later steps, copies the
// Redis settings into the session settings, connects the session store when
// one is configured and makes the ticket store (with its sweeper) there or in
// memory, creates the backend client, then reads NORVAK_BASEURL and the route
// settings into |config| (whose own base URL and ticket lifetime are set).
common::Error setup(Config& config);

// close closes and drops the backend client and the session store's client.
void close(Config& config);

}  // namespace for_local

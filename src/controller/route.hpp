// The whole HTTP surface of the server, built once at start.
#pragma once

#include <string>

#include "common/httpserver/handler.hpp"
#include "controller/server.hpp"
#include "rest/handler.hpp"
#include "util/backend.hpp"

namespace controller {

// Settings are what the routes are built from, read once at start.
struct Settings {
    std::string ownBaseUrl;  // where callers reach this server (MCP_HOST, else from PORT)
    EndpointSettings endpoint;
    std::string oauthAuthorizationServer;  // OAUTH_AUTHORIZATION_SERVER; blank: no gate
    std::string oauthScopes;               // OAUTH_SCOPES
    rest::RelaySettings relay;
};

// Route builds the route table and returns it as the handler to serve;
// every backend call it leads to goes to |backend|, and the upload tickets
// are issued into and redeemed from |tickets|.
httpserver::Handler Route(const Settings& settings, util::BackendPtr backend, rest::TicketStorePtr tickets);

// health answers 200 "OK" without touching the backend.
void health(httpserver::Request& r, httpserver::ResponseWriter& w);

}  // namespace controller

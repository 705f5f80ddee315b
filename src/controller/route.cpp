#include "controller/route.hpp"

#include <memory>

#include "controller/filter.hpp"
#include "controller/oauth.hpp"
#include "controller/server.hpp"

namespace controller {

void health(httpserver::Request&, httpserver::ResponseWriter& w) {
    w.WriteHeader(200);
    w.Write("OK");
}

httpserver::Handler Route(httpserver::Mux&) {
    auto mux = std::make_shared<httpserver::Mux>();
    mux->HandleGet("/norvak/mcp/rest/health", health);

    // The MCP endpoint is built first: it registers every tool and reads the
    // allow and deny lists. The availability filter joins it as its middleware.
    httpserver::Handler endpoint = createServerHandler(availabilityFilter());

    // OAuth: when configured, the protected-resource metadata gets its three
    // paths and the endpoint goes behind the bearer-token gate.
    if (auto cfg = getOAuthConfig()) {
        routeOAuth([&](const std::string& path, httpserver::Handler h) { mux->Handle(path, std::move(h)); }, *cfg);
        endpoint = requireAccessToken(*cfg, std::move(endpoint));
    }

    mux->Handle("/norvak/mcp/tools", std::move(endpoint));

    // Upload relays, in this order: /norvak/mcp/rest/chat/create-talk,
    // post-message-attached, post-message-image, post-message-location,
    // post-message-movie (all under /norvak/mcp/rest/chat/).

    return [mux](httpserver::Request& r, httpserver::ResponseWriter& w) { mux->Serve(r, w); };
}

}  // namespace controller

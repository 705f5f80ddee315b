#include "controller/route.hpp"

#include <memory>

#include "controller/filter.hpp"
#include "common/httpserver/mux.hpp"
#include "controller/oauth.hpp"
#include "rest/relay_routes.hpp"

namespace controller {

void health(httpserver::Request&, httpserver::ResponseWriter& w) {
    w.WriteHeader(200);
    w.Write("OK");
}

httpserver::Handler Route(const Settings& settings, util::BackendPtr backend, rest::TicketStorePtr tickets) {
    auto mux = std::make_shared<httpserver::Mux>();
    mux->HandleGet("/norvak/mcp/rest/health", health);

    // The MCP endpoint is built first: it registers every tool with the
    // allow and deny lists. The availability filter joins it as its middleware.
    const tools::Context ctx{backend, settings.ownBaseUrl, tickets};
    httpserver::Handler endpoint = createServerHandler(ctx, settings.endpoint, availabilityFilter(backend));

    // OAuth: when configured, the protected-resource metadata gets its three
    // paths and the endpoint goes behind the bearer-token gate.
    if (auto cfg = makeOAuthConfig(settings.oauthAuthorizationServer, settings.oauthScopes, settings.ownBaseUrl)) {
        routeOAuth([&](const std::string& path, httpserver::Handler h) { mux->Handle(path, std::move(h)); }, *cfg);
        endpoint = requireAccessToken(*cfg, backend, std::move(endpoint));
    }

    mux->Handle("/norvak/mcp/tools", std::move(endpoint));

    // Upload relays; each answers methods other than POST itself.
    for (const auto& route : rest::kRelayRoutes)
        mux->Handle(std::string(route.routePath),
                    rest::CreateHandler(backend, tickets, settings.relay, "POST", std::string(route.apiPath)));

    return [mux](httpserver::Request& r, httpserver::ResponseWriter& w) { mux->Serve(r, w); };
}

}  // namespace controller

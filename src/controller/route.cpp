#include "controller/route.hpp"

#include <memory>

#include "controller/filter.hpp"
#include "controller/oauth.hpp"
#include "controller/server.hpp"
#include "rest/chat/createtalk/proxy.hpp"
#include "rest/chat/postmessageattached/proxy.hpp"
#include "rest/chat/postmessageimage/proxy.hpp"
#include "rest/chat/postmessagelocation/proxy.hpp"
#include "rest/chat/postmessagemovie/proxy.hpp"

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

    // Upload relays; each answers methods other than POST itself.
    namespace chat = rest::chat;
    mux->Handle(std::string(chat::createtalk::RoutePath), chat::createtalk::Proxy);
    mux->Handle(std::string(chat::postmessageattached::RoutePath), chat::postmessageattached::Proxy);
    mux->Handle(std::string(chat::postmessageimage::RoutePath), chat::postmessageimage::Proxy);
    mux->Handle(std::string(chat::postmessagelocation::RoutePath), chat::postmessagelocation::Proxy);
    mux->Handle(std::string(chat::postmessagemovie::RoutePath), chat::postmessagemovie::Proxy);

    return [mux](httpserver::Request& r, httpserver::ResponseWriter& w) { mux->Serve(r, w); };
}

}  // namespace controller

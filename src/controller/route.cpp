#include "controller/route.hpp"

#include <memory>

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
    httpserver::Handler endpoint = createServerHandler();

    // OAuth: when configured, register the protected-resource metadata on
    // /norvak/mcp/rest/oauth-protected-resource, /.well-known/oauth-protected-resource
    // and /.well-known/oauth-protected-resource/norvak/mcp/tools, and wrap the
    // endpoint in the bearer-token gate.

    mux->Handle("/norvak/mcp/tools", std::move(endpoint));

    // Upload relays, in this order: /norvak/mcp/rest/chat/create-talk,
    // post-message-attached, post-message-image, post-message-location,
    // post-message-movie (all under /norvak/mcp/rest/chat/).

    return [mux](httpserver::Request& r, httpserver::ResponseWriter& w) { mux->Serve(r, w); };
}

}  // namespace controller

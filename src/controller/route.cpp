#include "controller/route.hpp"

#include <memory>

namespace controller {

void health(httpserver::Request&, httpserver::ResponseWriter& w) {
    w.WriteHeader(200);
    w.Write("OK");
}

httpserver::Handler Route(httpserver::Mux&) {
    auto mux = std::make_shared<httpserver::Mux>();
    mux->HandleGet("/norvak/mcp/rest/health", health);

    // MCP endpoint: build the one MCP server with every registrable tool here
    // (before the OAuth settings are read), to be mounted on /norvak/mcp/tools below.

    // OAuth: when configured, register the protected-resource metadata on
    // /norvak/mcp/rest/oauth-protected-resource, /.well-known/oauth-protected-resource
    // and /.well-known/oauth-protected-resource/norvak/mcp/tools, and wrap the
    // MCP endpoint in the bearer-token gate.

    // Register the MCP endpoint (gated or not) on /norvak/mcp/tools.

    // Upload relays, in this order: /norvak/mcp/rest/chat/create-talk,
    // post-message-attached, post-message-image, post-message-location,
    // post-message-movie (all under /norvak/mcp/rest/chat/).

    return [mux](httpserver::Request& r, httpserver::ResponseWriter& w) { mux->Serve(r, w); };
}

}  // namespace controller

// The stateless streamable-HTTP transport: every POST carries a complete
// exchange, is answered on its own and leaves nothing behind. No session id
// is issued and no earlier initialize is needed.
#pragma once

#include <cstddef>
#include <functional>

#include "common/httpserver/handler.hpp"
#include "mcp/server.hpp"

namespace mcp {

// StreamableOptions are the transport settings.
struct StreamableOptions {
    // maxBodyBytes caps the request body; a longer one gets 413.
    size_t maxBodyBytes = 4194304;
    // limits bound the nesting, the number of values and the batch size of
    // a body; a body beyond them gets 400 with a JSON-RPC error.
    jsonrpc::Limits limits;
    // maxBatchAnswerBytes bounds the answers of one batch taken together:
    // once they pass it, the call that passed it and every later one are
    // answered with a JSON-RPC error instead. 0: no bound.
    size_t maxBatchAnswerBytes = 32 << 20;
    // dnsRebindingProtection refuses a request that arrived on a loopback
    // address under a Host name that is not a loopback name.
    bool dnsRebindingProtection = true;
};

// ServerLookup returns the server that answers |req|.
using ServerLookup = std::function<const Server*(const httpserver::Request& req)>;

// NewStreamableHandler returns the HTTP handler of the MCP endpoint. Replies
// to requests come as a text/event-stream, one "message" event per response;
// a POST holding only notifications or responses gets 202 with no body.
httpserver::Handler NewStreamableHandler(ServerLookup getServer, StreamableOptions opts = {});

// IsLoopbackHost reports whether |host| (a Host header value, port allowed)
// names "localhost" or a loopback IP address.
bool IsLoopbackHost(std::string_view host);

}  // namespace mcp

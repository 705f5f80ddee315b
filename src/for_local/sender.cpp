/*
 * Stamps the request in place, then passes it on.
 */
#include "for_local/sender.hpp"

namespace for_local {

// The prefix has 20 characters; sizeof also counts the terminating NUL, hence minus one.
static_assert(kIdentification.substr(sizeof("local/windows/amd64/") - 1) == kVersion);

common::Result<for_common::ClientResponse> sendHttp(for_common::ClientRequest& req, int retryMax,
                                                    for_common::ResponseSink* sink) {
    req.headers.Set("x-qv-mcp-server", kIdentification);
    return for_common::SendHttp(req, retryMax, sink);
}

}  // namespace for_local

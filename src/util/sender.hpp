// The sender hook: the one way a backend request leaves the process. The entry
// replaces it at start with a sender that marks requests with the
// identification header; it is read-only once the server runs.
#pragma once

#include <functional>

#include "common/for_common/http_client.hpp"

namespace util {

using Sender = std::function<common::Result<for_common::ClientResponse>(
    for_common::ClientRequest&, int retryMax, for_common::ResponseSink* sink)>;

// SendHttp starts as for_common::SendHttp.
extern Sender SendHttp;

}  // namespace util

// The entry's identifying sender: every backend request of this build is
// marked with the program's identification header before it is sent.
#pragma once

#include <string_view>

#include "common/for_common/http_client.hpp"

namespace for_local {

// kVersion is the program version carried in the identification header.
inline constexpr std::string_view kVersion = "1.0.0";

// kIdentification is the value of "x-qv-mcp-server" for this build.
inline constexpr std::string_view kIdentification = "local/windows/amd64/1.0.0";

// sendHttp sets "x-qv-mcp-server" (replacing any value) and sends through
// the retry routine.
common::Result<for_common::ClientResponse> sendHttp(for_common::ClientRequest& req, int retryMax,
                                                    for_common::ResponseSink* sink = nullptr);

}  // namespace for_local

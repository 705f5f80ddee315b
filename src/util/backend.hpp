// The backend as the rest of the server sees it: one object, built once at
// start from the settings, that forms and sends every request made to it.
// Each request carries Origin (the base URL as configured), the caller's
// bearer token and the identification header, and goes through the client's
// retry routine with the one retry budget.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/for_common/http_client.hpp"

namespace util {

// Transport sends a formed request with the retry routine; the server's is
// its backend client's (ClientTransport), tests give one of their own.
using Transport = std::function<common::Result<for_common::ClientResponse>(
    for_common::ClientRequest&, int retryMax, for_common::ResponseSink* sink)>;

struct BackendSettings {
    // The base URL exactly as configured: the tool calls append their path to
    // it, the account calls and the relay replace its path, and it is sent as
    // Origin. Its form is not checked in advance; a request that cannot be
    // formed from it fails on its own.
    std::string baseUrl;
    // The value of "x-qv-mcp-server"; empty: not sent.
    std::string identification;
    // How often an answer that asks for it (408, 429, 5xx) is sent again.
    int retryMax = 3;
};

// ClientTransport sends through |client|, which it keeps alive.
Transport ClientTransport(for_common::HttpClientPtr client);

class Backend {
public:
    Backend(BackendSettings settings, Transport transport);

    const std::string& baseUrl() const { return settings_.baseUrl; }

    // AppendedUrl is the base URL followed by |pathAndQuery|, refused where
    // it cannot form a request (control bytes, a colon before any scheme,
    // broken escapes, a port that is no number) with the parser's reason.
    common::Result<std::string> AppendedUrl(std::string_view pathAndQuery) const;

    // ReplacedUrl is the base URL with its path replaced by |path|: scheme,
    // user information, host, port and query remain, a fragment goes. Bytes
    // no URL allows (blank, "<>\^`{|}, non-ASCII) are percent-encoded rather
    // than refused; control bytes and broken escapes fail with the reason.
    common::Result<std::string> ReplacedUrl(std::string_view path) const;

    // Send sets Origin, Authorization ("Bearer " and |token|) and the
    // identification header, each replacing what was there, and sends |req|
    // with the retry budget; with a |sink| the final answer streams there.
    common::Result<for_common::ClientResponse> Send(for_common::ClientRequest& req, std::string_view token,
                                                    for_common::ResponseSink* sink = nullptr) const;

private:
    BackendSettings settings_;
    Transport transport_;
    // The base URL as parsed once for ReplacedUrl, or why it does not parse;
    // defined in the source file, which keeps Boost.URL out of this header.
    struct ParsedBase;
    common::Result<std::shared_ptr<const ParsedBase>> parsedBase_;
};

using BackendPtr = std::shared_ptr<const Backend>;

}  // namespace util

// The HTTP/1.1 request head as route handlers see it. The connection and the
// request-path fuzz target both build requests through here, so the target
// sees exactly what a handler behind the socket would.
#pragma once

#include <cstdint>
#include <optional>

#include <boost/beast/http/message.hpp>

#include "common/httpserver/handler.hpp"

namespace httpserver::detail {

// FillRequest sets method, target (split into path and query), protocol,
// headers, Host and the declared body length of |req| from a parsed head.
void FillRequest(const boost::beast::http::request_header<>& head, std::optional<uint64_t> contentLength,
                 Request& req);

}  // namespace httpserver::detail

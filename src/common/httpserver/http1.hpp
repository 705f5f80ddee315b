// The HTTP/1.1 request head as route handlers see it. The connection and the
// request-path fuzz target both build requests through here, so the target
// sees exactly what a handler behind the socket would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/beast/http/message.hpp>

#include "common/httpserver/handler.hpp"

namespace httpserver::detail {

// FillRequest sets method, target (split into path and query), protocol,
// headers, Host and the declared body length of |req| from a parsed head.
void FillRequest(const boost::beast::http::request_header<>& head, std::optional<uint64_t> contentLength,
                 Request& req);

// HeadLimits bound a request head: its bytes up to and including the empty
// line that ends it, and its field lines. Zero: no limit.
struct HeadLimits {
    size_t max_bytes = 0;
    size_t max_fields = 0;
};

// HeadScanner finds the end of a request head in the bytes as they arrive
// and counts its field lines, so that a head over the limits is refused
// before the parser stores any of it (a parsed field costs far more than its
// bytes). Scan is given everything buffered so far, from the head's first
// byte, and resumes where it stopped.
class HeadScanner {
public:
    enum class Result { Incomplete, Complete, TooLarge, TooManyFields };

    explicit HeadScanner(HeadLimits limits) : limits_(limits) {}
    Result Scan(std::string_view buffered);
    // size is the head's length once Scan reported Complete.
    size_t size() const { return end_; }

private:
    HeadLimits limits_;
    size_t pos_ = 0;         // bytes looked at
    size_t line_start_ = 0;  // where the current line began
    size_t lines_ = 0;       // lines ended so far, the request line included
    size_t end_ = 0;
};

// FramingStatus judges how a parsed request head frames its body (RFC 9112
// 6.1 to 6.3), for what the parser lets through; |chunked| is whether the
// parser reads the body as chunked. 0 when the body's length is known;
// otherwise the status to answer before closing the connection: 400 when the
// length cannot be relied on (a coding list that does not end in chunked,
// chunked twice, no coding, Transfer-Encoding beside Content-Length or in
// HTTP/1.0, or a list the parser read otherwise), 501 for a coding other
// than chunked.
int FramingStatus(const boost::beast::http::request_header<>& head, bool chunked);

}  // namespace httpserver::detail

// The HTTP/1.1 head as the connection reads it: the head scanner that
// measures a head before it is parsed, fed in the pieces the input picks,
// then the parser and the framing check. The scanner must give the same
// answer however the bytes arrive, never pass a head over its limits, and
// the framing check must leave no doubt about where the body ends.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "common/httpserver/http1.hpp"
#include "fuzz_support.hpp"

namespace http = boost::beast::http;
using httpserver::detail::HeadScanner;

namespace {

// Small limits, so that inputs reach them.
constexpr httpserver::detail::HeadLimits kLimits{2048, 16};

HeadScanner::Result scanWhole(std::string_view in, size_t* size) {
    HeadScanner s(kLimits);
    auto r = s.Scan(in);
    *size = s.size();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the size of the pieces the bytes arrive in.
    const size_t step = 1 + data[0] % 64;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);

    size_t whole_size = 0;
    const auto whole = scanWhole(in, &whole_size);

    HeadScanner s(kLimits);
    auto r = HeadScanner::Result::Incomplete;
    for (size_t have = std::min(step, in.size());; have = std::min(have + step, in.size())) {
        r = s.Scan(in.substr(0, have));
        if (r != HeadScanner::Result::Incomplete || have == in.size()) break;
    }
    fuzz::Check(r == whole, "the head scan depends on how the bytes arrive", in);
    if (r != HeadScanner::Result::Complete) {
        fuzz::Check(r != HeadScanner::Result::TooLarge || in.size() >= kLimits.max_bytes,
                    "head refused as too large under the limit", in);
        fuzz::Check(r != HeadScanner::Result::TooManyFields ||
                        static_cast<size_t>(std::count(in.begin(), in.end(), '\n')) > kLimits.max_fields + 1,
                    "head refused for its fields under the limit", in);
        return 0;
    }
    fuzz::Check(s.size() == whole_size && s.size() <= kLimits.max_bytes && s.size() <= in.size(),
                "head size out of bounds", in);

    // The parser sees the whole head at once, as on the connection.
    http::request_parser<http::buffer_body> p;
    p.header_limit(kLimits.max_bytes);
    p.body_limit(boost::none);
    boost::beast::error_code ec;
    p.put(boost::asio::buffer(in.data(), s.size()), ec);
    if (ec && ec != http::error::need_buffer) return 0;  // the connection answers 400
    fuzz::Check(p.is_header_done(), "a whole head left the parser waiting", in.substr(0, s.size()));

    size_t fields = 0;
    bool te = false;
    for (auto& f : p.get()) {
        ++fields;
        te = te || f.name() == http::field::transfer_encoding;
    }
    fuzz::Check(fields <= kLimits.max_fields, "more fields than the limit were parsed", in.substr(0, s.size()));

    const int status = httpserver::detail::FramingStatus(p.get(), p.chunked());
    fuzz::Check(status == 0 || status == 400 || status == 501, "unexpected framing status", std::to_string(status));
    if (status == 0 && te)
        fuzz::Check(p.chunked() && !p.content_length(), "a served Transfer-Encoding that is not chunked alone",
                    in.substr(0, s.size()));
    if (status == 0 && !te) fuzz::Check(!p.chunked(), "chunked without Transfer-Encoding", in.substr(0, s.size()));

    httpserver::Request req;
    std::optional<uint64_t> declared;
    if (auto cl = p.content_length()) declared = *cl;
    httpserver::detail::FillRequest(p.get(), declared, req);
    return 0;
}

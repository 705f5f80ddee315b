#include "common/httpserver/http1.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

namespace httpserver::detail {
namespace {

namespace http = boost::beast::http;
using R = HeadScanner::Result;

std::string fields(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "X-" + std::to_string(i) + ": v\r\n";
    return out;
}

TEST(HeadScanner, Limits) {
    const HeadLimits lim{200, 3};
    struct Case { std::string name, bytes; R result; size_t size; };
    const std::string get = "GET / HTTP/1.1\r\n";
    const std::vector<Case> cases = {
        {"no fields", get + "\r\n", R::Complete, 18},
        {"three fields", get + fields(3) + "\r\nbody", R::Complete, 18 + 3 * 8},
        {"four fields", get + fields(4) + "\r\n", R::TooManyFields, 0},
        {"four fields, end not yet in", get + fields(4), R::TooManyFields, 0},
        {"bare line feeds", "GET / HTTP/1.1\nA: b\n\n", R::Complete, 21},
        {"blank line first", "\r\nGET / HTTP/1.1\r\n\r\n", R::Complete, 2},
        {"not yet complete", get + "A: b\r\n", R::Incomplete, 0},
        {"exactly 200 bytes", get + "A: " + std::string(200 - 16 - 7, 'a') + "\r\n\r\n", R::Complete, 200},
        {"201 bytes", get + "A: " + std::string(200 - 16 - 6, 'a') + "\r\n\r\n", R::TooLarge, 0},
        {"200 bytes, no end", get + std::string(184, 'a'), R::TooLarge, 0},
        {"199 bytes, no end", get + std::string(183, 'a'), R::Incomplete, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and a byte at a time: the same answer.
        HeadScanner whole(lim);
        EXPECT_EQ(whole.Scan(c.bytes), c.result);
        if (c.result == R::Complete) EXPECT_EQ(whole.size(), c.size);
        HeadScanner drip(lim);
        R r = R::Incomplete;
        for (size_t n = 1; n <= c.bytes.size() && r == R::Incomplete; ++n) r = drip.Scan(std::string_view(c.bytes).substr(0, n));
        EXPECT_EQ(r, c.result);
        if (c.result == R::Complete) EXPECT_EQ(drip.size(), c.size);
    }
}

TEST(HeadScanner, NoLimits) {
    HeadScanner s(HeadLimits{});
    const std::string big = "GET / HTTP/1.1\r\n" + fields(5000) + "\r\n";
    EXPECT_EQ(s.Scan(big), R::Complete);
    EXPECT_EQ(s.size(), big.size());
}

int framing(const std::string& head) {
    http::request_parser<http::empty_body> p;
    boost::beast::error_code ec;
    p.put(boost::asio::buffer(head), ec);
    if (ec && ec != http::error::need_buffer) return -1;  // the parser itself refuses it (400)
    EXPECT_TRUE(p.is_header_done()) << head;
    return FramingStatus(p.get(), p.chunked());
}

TEST(FramingStatus, TransferCodings) {
    struct Case { std::string fields; int status; std::string version = "1.1"; };
    const std::vector<Case> cases = {
        {"", 0},
        {"Content-Length: 5\r\n", 0},
        {"Transfer-Encoding: chunked\r\n", 0},
        {"Transfer-Encoding: CHUNKED\r\n", 0},
        {"Transfer-Encoding: , chunked ,\r\n", 0},  // empty list elements are allowed
        {"Transfer-Encoding: xchunked\r\n", 400},
        {"Transfer-Encoding: gzip\r\n", 400},
        {"Transfer-Encoding: identity\r\n", 400},
        {"Transfer-Encoding: chunked, identity\r\n", 400},
        {"Transfer-Encoding: chunked, chunked\r\n", 400},
        {"Transfer-Encoding: chunked;q=1\r\n", 400},
        {"Transfer-Encoding: \r\n", 400},
        {"Transfer-Encoding: gzip, chunked\r\n", 501},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
        {"Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", 400},
        {"Transfer-Encoding: chunked\r\n", 400, "1.0"},
        // Refused by the parser already.
        {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", -1},
        {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", -1},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(framing("POST / HTTP/" + c.version + "\r\nHost: x\r\n" + c.fields + "\r\n"), c.status) << c.fields;
}

}  // namespace
}  // namespace httpserver::detail

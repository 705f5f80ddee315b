// The HTTP/1.1 request path: raw bytes as a client would send them, read by
// the same parser and request builder as the connection, served by the whole
// route table (MCP endpoint behind the bearer-token gate, relays, health).
// Up to four pipelined requests per input, as on one kept-alive connection.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>

#include "common/httpserver/http1.hpp"
#include "common/httpserver/mux.hpp"
#include "common/httpserver/server.hpp"
#include "controller/route.hpp"
#include "fuzz_support.hpp"
#include "mcp/test_http.hpp"
#include "rest/access_token.hpp"
#include "tools/catalog.hpp"

namespace http = boost::beast::http;

namespace {

// The head limits as the server sets them by default.
const httpserver::detail::HeadLimits kHeadLimits{httpserver::Server::Limits{}.max_header_bytes,
                                                 httpserver::Server::Limits{}.max_header_fields};

// ParserBody yields the body through the parser from the rest of the input;
// running out of input before the body's end reads as a client that went away.
class ParserBody final : public httpserver::BodyReader {
public:
    ParserBody(http::request_parser<http::buffer_body>& p, std::string_view& rest) : p_(p), rest_(rest) {}

    size_t Read(char* out, size_t n) override {
        if (failed_ || n == 0) return 0;
        while (!p_.is_done()) {
            auto& b = p_.get().body();
            b.data = out;
            b.size = n;
            boost::beast::error_code ec;
            size_t used = p_.put(boost::asio::buffer(rest_.data(), rest_.size()), ec);
            rest_.remove_prefix(used);
            size_t got = n - b.size;
            b.data = nullptr;
            b.size = 0;
            if (ec == http::error::need_buffer) ec = {};
            if (ec == http::error::need_more && got == 0) {
                failed_ = true;  // the input ended inside the body
                return 0;
            }
            if (ec && ec != http::error::need_more) {
                failed_ = true;
                return got;
            }
            if (got > 0) return got;
            if (used == 0) {
                failed_ = true;
                return 0;
            }
        }
        return 0;
    }
    bool failed() const override { return failed_; }

private:
    http::request_parser<http::buffer_body>& p_;
    std::string_view& rest_;
    bool failed_ = false;
};

std::string allPathsAnswer() {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& e : tools::Catalog()) list.push_back(std::string(e.info->path));
    return nlohmann::json{{"availableApis", {{"apiList", list}}}, {"appStatus", {{"code", "S000"}}}}.dump();
}

const httpserver::Handler& Handler() {
    static const httpserver::Handler h = [] {
        fuzz::Quiet();
        // The gate is on: a bearer token goes through the JWT reading and the
        // backend check; a direct token header passes to the endpoint.
        controller::Settings settings;
        settings.ownBaseUrl = fuzz::Backend::kOwnBaseUrl;
        settings.oauthAuthorizationServer = "https://auth.example";
        return controller::Route(settings, fuzz::Backend::Get().backend(), fuzz::Backend::Get().tickets());
    }();
    return h;
}

// The stand-in backend: tokens with "reject" in them are refused, the API
// list names every tool, anything else is an S000 answer echoing nothing.
for_common::ClientResponse answer(const fuzz::Sent& s) {
    static const std::string apiList = allPathsAnswer();
    for_common::ClientResponse r;
    r.status = 200;
    r.status_text = "200 OK";
    if (s.url.find("/api/mcp/accesstoken/check") != std::string::npos &&
        s.headers.Get("Authorization").find("reject") != std::string::npos) {
        r.status = 401;
        r.status_text = "401 Unauthorized";
        return r;
    }
    r.body = s.url.find("/api/mcp/apilist/available") != std::string::npos ? apiList
                                                                            : R"({"appStatus":{"code":"S000"}})";
    return r;
}

void checkResponse(const httpserver::testing::FakeResponseWriter& rec) {
    fuzz::Check(rec.status >= 100 && rec.status <= 599, "no valid status", std::to_string(rec.status));
    const std::string type = rec.staged.Get("Content-Type");
    if (rec.status == 200 && type == "text/event-stream") {
        // Every event is one JSON-RPC response.
        std::string_view rest = rec.body;
        while (!rest.empty()) {
            auto end = rest.find("\n\n");
            fuzz::Check(end != std::string_view::npos, "event not terminated", rec.body);
            std::string_view ev = rest.substr(0, end);
            std::string data;
            for (size_t i = 0; i < ev.size();) {
                size_t nl = ev.find('\n', i);
                std::string_view line = ev.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
                if (line.substr(0, 6) == "data: ") {
                    if (!data.empty()) data += '\n';
                    data += line.substr(6);
                }
                if (nl == std::string_view::npos) break;
                i = nl + 1;
            }
            auto doc = nlohmann::json::parse(data, nullptr, false);
            fuzz::Check(!doc.is_discarded() && doc.is_object() && doc.value("jsonrpc", "") == "2.0",
                        "event is no JSON-RPC message", data);
            fuzz::Check(doc.contains("result") != doc.contains("error"), "event has neither result nor error", data);
            rest.remove_prefix(end + 2);
        }
    }
    if (type == "application/json" && rec.status == 400) {
        auto doc = nlohmann::json::parse(rec.body, nullptr, false);
        fuzz::Check(!doc.is_discarded() && doc.contains("error"), "400 JSON answer is no JSON-RPC error", rec.body);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& handler = Handler();
    auto& backend = fuzz::Backend::Get();
    backend.Reset();
    backend.answer = answer;

    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (int served = 0; served < 4 && !rest.empty(); ++served) {
        // As the connection does: the head is measured whole before it is parsed.
        httpserver::detail::HeadScanner scan(kHeadLimits);
        if (scan.Scan(rest) != httpserver::detail::HeadScanner::Result::Complete) break;  // 431, or closed
        http::request_parser<http::buffer_body> p;
        p.header_limit(static_cast<uint32_t>(kHeadLimits.max_bytes));
        p.body_limit(boost::none);
        boost::beast::error_code ec;
        while (!p.is_header_done()) {
            size_t used = p.put(boost::asio::buffer(rest.data(), rest.size()), ec);
            rest.remove_prefix(used);
            if (ec || used == 0) break;
        }
        if (!p.is_header_done()) break;  // the connection answers 400 or closes
        if (httpserver::detail::FramingStatus(p.get(), p.chunked()) != 0) break;  // 400 or 501, closed

        httpserver::Request req;
        std::optional<uint64_t> declared;
        if (auto cl = p.content_length()) declared = *cl;
        httpserver::detail::FillRequest(p.get(), declared, req);
        req.local_addr = "127.0.0.1";
        req.remote_addr = "127.0.0.1:50000";
        ParserBody body(p, rest);
        req.body = &body;

        httpserver::testing::FakeResponseWriter rec;
        handler(req, rec);
        if (rec.status == 0) rec.WriteHeader(200);  // a handler that wrote nothing: 200, empty
        checkResponse(rec);

        // The connection drains what the handler left unread before the next request.
        char scratch[4096];
        while (!p.is_done() && body.Read(scratch, sizeof scratch) > 0) {
        }
        if (!p.is_done()) break;
        if (!p.keep_alive()) break;
    }
    fuzz::Backend::Get().ForgetTickets();
    return 0;
}

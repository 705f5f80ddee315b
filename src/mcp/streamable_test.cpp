#include "mcp/streamable.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "mcp/test_http.hpp"

namespace {

using mcp::testing::Exchange;

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

struct RefusalCase {
    std::string name;
    std::function<void(Exchange&)> change;
    int status;
    std::string body;  // exact plain-text body; empty when the request is served
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TransportTest : public ::testing::TestWithParam<RefusalCase> {
protected:
    TransportTest() : server_({"norvak", "0.1.0"}) {
        server_.AddTool({"t", "d", "{}"}, [this](const mcp::CallRequest&, const nlohmann::json&) {
            ++calls_;
            return mcp::CallToolResult::Text("ok");
        });
        handler_ = mcp::NewStreamableHandler([this](const httpserver::Request&) { return &server_; });
    }
    mcp::Server server_;
    httpserver::Handler handler_;
    int calls_ = 0;
};

TEST_P(TransportTest, AnswersOrRefuses) {
    const auto& c = GetParam();
    Exchange ex(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t"}})");
    c.change(ex);
    ex.Run(handler_);
    EXPECT_EQ(ex.rec.status(), c.status) << ex.rec.body();
    if (c.status == 200) {
        EXPECT_EQ(ex.rec.header().Get("Content-Type"), "text/event-stream");
        EXPECT_FALSE(ex.rec.header().Has("Mcp-Session-Id"));
        EXPECT_EQ(calls_, 1);
        return;
    }
    EXPECT_EQ(ex.rec.body(), c.body);
    EXPECT_EQ(ex.rec.header().Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(ex.rec.header().Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(calls_, 0) << "a refused request must not reach a tool";
}

auto header(std::string name, std::string value) {
    return [=](Exchange& ex) { ex.req.headers.Set(name, value); };
}
auto host(std::string h, std::string local = "127.0.0.1") {
    return [=](Exchange& ex) {
        ex.req.host = h;
        ex.req.headers.Set("Host", h);
        ex.req.local_addr = local;
    };
}
auto method(std::string m) {
    return [=](Exchange& ex) { ex.req.method = m; };
}
auto bodyOfSize(size_t n) {
    return [=](Exchange& ex) {
        std::string payload = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t"}})";
        payload.append(n - payload.size(), ' ');
        ex.body = mcp::testing::StringBody(payload);
        ex.req.content_length = n;
    };
}
auto chunkedBodyOfSize(size_t n) {
    return [=](Exchange& ex) {
        bodyOfSize(n)(ex);
        ex.req.content_length.reset();
    };
}

const std::string kAccept = "Accept must contain both 'application/json' and 'text/event-stream'\n";
const std::string kVersion =
    "Bad Request: Unsupported protocol version (supported versions: 2024-10-07, 2024-11-05, 2025-03-26, "
    "2025-06-18, 2025-11-25)\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, TransportTest,
    ::testing::Values(
        RefusalCase{"PlainPost", [](Exchange&) {}, 200, ""},
        RefusalCase{"Get", method("GET"), 405, "Method Not Allowed\n"},
        RefusalCase{"Delete", method("DELETE"), 405, "Method Not Allowed\n"},
        RefusalCase{"Head", method("HEAD"), 405, "Method Not Allowed\n"},
        RefusalCase{"TextPlain", header("Content-Type", "text/plain"), 415,
                    "Content-Type must be 'application/json'\n"},
        RefusalCase{"NoContentType", [](Exchange& ex) { ex.req.headers.Del("Content-Type"); }, 415,
                    "Content-Type must be 'application/json'\n"},
        RefusalCase{"JsonWithCharset", header("Content-Type", "application/json; charset=utf-8"), 200, ""},
        RefusalCase{"JsonUpperCase", header("Content-Type", "Application/JSON"), 200, ""},
        RefusalCase{"AcceptJsonOnly", header("Accept", "application/json"), 400, kAccept},
        RefusalCase{"AcceptStreamOnly", header("Accept", "text/event-stream"), 400, kAccept},
        RefusalCase{"NoAccept", [](Exchange& ex) { ex.req.headers.Del("Accept"); }, 400, kAccept},
        RefusalCase{"AcceptAny", header("Accept", "*/*"), 200, ""},
        RefusalCase{"AcceptWildcards", header("Accept", "application/*;q=0.9, text/*"), 200, ""},
        RefusalCase{"AcceptTwoFields",
                    [](Exchange& ex) {
                        ex.req.headers.Set("Accept", "application/json");
                        ex.req.headers.Add("Accept", "text/event-stream");
                    },
                    200, ""},
        RefusalCase{"BodyAtLimit", bodyOfSize(4194304), 200, ""},
        RefusalCase{"BodyOverLimit", bodyOfSize(4194305), 413, "request body exceeds 4194304 bytes\n"},
        RefusalCase{"UndeclaredBodyOverLimit", chunkedBodyOfSize(4194305), 413,
                    "request body exceeds 4194304 bytes\n"},
        RefusalCase{"HostEvil", host("evil.example"), 403, "Forbidden: invalid Host header \"evil.example\"\n"},
        RefusalCase{"HostEvilWithPort", host("evil.example:8080"), 403,
                    "Forbidden: invalid Host header \"evil.example:8080\"\n"},
        RefusalCase{"HostLocalhostUpper", host("LOCALHOST"), 403, "Forbidden: invalid Host header \"LOCALHOST\"\n"},
        RefusalCase{"HostEvilOnIpv6Loopback", host("evil.example", "::1"), 403,
                    "Forbidden: invalid Host header \"evil.example\"\n"},
        RefusalCase{"HostEvilOnGet",
                    [](Exchange& ex) {
                        method("GET")(ex);
                        host("evil.example")(ex);
                    },
                    403, "Forbidden: invalid Host header \"evil.example\"\n"},
        RefusalCase{"HostEmpty", host(""), 403, "Forbidden: invalid Host header \"\"\n"},
        RefusalCase{"HostLocalhostPort", host("localhost:8080"), 200, ""},
        RefusalCase{"HostLoopbackIp", host("127.0.0.1"), 200, ""},
        RefusalCase{"HostOtherLoopbackIp", host("127.5.6.7:80"), 200, ""},
        RefusalCase{"HostIpv6Loopback", host("[::1]:8080"), 200, ""},
        RefusalCase{"HostEvilOffLoopback", host("evil.example", "192.168.1.5"), 200, ""},
        RefusalCase{"VersionUnsupported", header("MCP-Protocol-Version", "2099-01-01"), 400, kVersion},
        RefusalCase{"VersionMalformed", header("mcp-protocol-version", "not-a-version"), 400, kVersion},
        RefusalCase{"VersionSupported", header("MCP-Protocol-Version", "2025-06-18"), 200, ""},
        RefusalCase{"VersionOldest", header("MCP-Protocol-Version", "2024-10-07"), 200, ""}),
    [](const auto& info) { return info.param.name; });

TEST(TransportAllow, MethodNotAllowedNamesPost) {
    mcp::Server server({"n", "v"});
    auto h = mcp::NewStreamableHandler([&](const httpserver::Request&) { return &server; });
    Exchange ex(kPing, "GET");
    ex.Run(h);
    EXPECT_EQ(ex.rec.status(), 405);
    EXPECT_EQ(ex.rec.header().Get("Allow"), "POST");
}

TEST(TransportFraming, LineBreaksInPayloadStartNewDataLines) {
    // A stored schema may be pretty-printed; each of its lines must become a data line.
    mcp::Server server({"n", "v"});
    server.AddTool({"t", "d", "{\n  \"type\": \"object\"\r\n}"},
                   [](const mcp::CallRequest&, const nlohmann::json&) { return mcp::CallToolResult::Text(""); });
    auto h = mcp::NewStreamableHandler([&](const httpserver::Request&) { return &server; });
    Exchange ex(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    ex.Run(h);
    EXPECT_EQ(ex.rec.body(),
              "event: message\n"
              "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"tools\":[{\"name\":\"t\",\"description\":\"d\","
              "\"inputSchema\":{\n"
              "data:   \"type\": \"object\"\n"
              "data: }}]}}\n\n");
}

TEST(LoopbackHost, Names) {
    struct Case {
        std::string host;
        bool want;
    };
    for (const auto& c : std::vector<Case>{{"localhost", true},
                                           {"localhost:1", true},
                                           {"127.0.0.1", true},
                                           {"127.255.0.1:9", true},
                                           {"::1", true},
                                           {"[::1]", true},
                                           {"[::ffff:127.0.0.1]:80", true},
                                           {"localhost.", false},
                                           {"sub.localhost", false},
                                           {"128.0.0.1", false},
                                           {"0.0.0.0", false},
                                           {"[::2]:80", false},
                                           {"example.com", false},
                                           {"", false}}) {
        EXPECT_EQ(mcp::IsLoopbackHost(c.host), c.want) << c.host;
    }
}

}  // namespace

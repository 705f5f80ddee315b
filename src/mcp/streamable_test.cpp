#include "mcp/streamable.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/for_common/http_client.hpp"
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
    EXPECT_EQ(ex.rec.status, c.status) << ex.rec.body;
    if (c.status == 200) {
        EXPECT_EQ(ex.rec.staged.Get("Content-Type"), "text/event-stream");
        EXPECT_FALSE(ex.rec.staged.Has("Mcp-Session-Id"));
        EXPECT_EQ(calls_, 1);
        return;
    }
    EXPECT_EQ(ex.rec.body, c.body);
    EXPECT_EQ(ex.rec.staged.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(ex.rec.staged.Get("X-Content-Type-Options"), "nosniff");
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
        ex.body = httpserver::testing::StringBody(payload);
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
    EXPECT_EQ(ex.rec.status, 405);
    EXPECT_EQ(ex.rec.staged.Get("Allow"), "POST");
}

TEST(TransportFraming, LineBreaksInPayloadStartNewDataLines) {
    // A stored schema may be pretty-printed; each of its lines must become a data line.
    mcp::Server server({"n", "v"});
    server.AddTool({"t", "d", "{\n  \"type\": \"object\"\r\n}"},
                   [](const mcp::CallRequest&, const nlohmann::json&) { return mcp::CallToolResult::Text(""); });
    auto h = mcp::NewStreamableHandler([&](const httpserver::Request&) { return &server; });
    Exchange ex(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    ex.Run(h);
    EXPECT_EQ(ex.rec.body,
              "event: message\n"
              "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"tools\":[{\"name\":\"t\",\"description\":\"d\","
              "\"inputSchema\":{\n"
              "data:   \"type\": \"object\"\n"
              "data: }}]}}\n\n");
}

// A tool whose answer is |size| bytes, counting its calls.
struct SizedTool {
    explicit SizedTool(size_t size) : server({"n", "v"}) {
        server.AddTool({"big", "d", "{}"}, [this, size](const mcp::CallRequest& req, const nlohmann::json&) {
            ++calls;
            seen.push_back(req.cancel);
            if (on_call) on_call();
            return mcp::CallToolResult::Text(std::string(size, 'x'));
        });
    }
    mcp::Server server;
    int calls = 0;
    std::vector<std::shared_ptr<for_common::CancelSignal>> seen;
    std::function<void()> on_call;
};

std::string batchOf(int n) {
    std::string body = "[";
    for (int i = 1; i <= n; ++i) {
        if (i > 1) body += ',';
        body += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":"big"}})";
    }
    return body + "]";
}

TEST(TransportBatch, AnswersPastTheBoundBecomeErrorsAndLaterCallsDoNotRun) {
    SizedTool tool(1000);
    mcp::StreamableOptions opts;
    opts.maxBatchAnswerBytes = 2500;
    auto h = mcp::NewStreamableHandler([&](const httpserver::Request&) { return &tool.server; }, opts);
    Exchange ex(batchOf(5));
    ex.Run(h);
    ASSERT_EQ(ex.rec.status, 200);
    auto events = ex.Events();
    ASSERT_EQ(events.size(), 5u) << ex.rec.body.substr(0, 300);
    const std::string error =
        R"(,"error":{"code":-32603,"message":"batch answers exceed 2500 bytes; send the remaining calls on their own"}})";
    for (int i = 1; i <= 5; ++i) {
        const auto& e = events[i - 1];
        const std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(i);
        if (i <= 2) EXPECT_EQ(e.substr(0, head.size() + 10), head + R"(,"result":)") << i;
        else EXPECT_EQ(e, head + error) << i;
    }
    // The third call ran and passed the bound; the fourth and fifth never ran.
    EXPECT_EQ(tool.calls, 3);
}

TEST(TransportBatch, UnboundedWhenZeroAndALoneAnswerIsNeverCut) {
    SizedTool tool(1000);
    mcp::StreamableOptions opts;
    opts.maxBatchAnswerBytes = 0;
    auto h = mcp::NewStreamableHandler([&](const httpserver::Request&) { return &tool.server; }, opts);
    Exchange ex(batchOf(5));
    ex.Run(h);
    EXPECT_EQ(ex.Events().size(), 5u);
    EXPECT_EQ(ex.rec.body.find("error"), std::string::npos);

    opts.maxBatchAnswerBytes = 10;
    auto lone = mcp::NewStreamableHandler([&](const httpserver::Request&) { return &tool.server; }, opts);
    Exchange one(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"big"}})");
    one.Run(lone);
    ASSERT_EQ(one.Events().size(), 1u);
    EXPECT_NE(one.Events()[0].find(std::string(1000, 'x')), std::string::npos);
    // A lone answer goes out whole with its length.
    EXPECT_EQ(one.rec.staged.Get("Content-Length"), std::to_string(one.rec.body.size()));
}

TEST(TransportCancel, ToolsSeeTheRequestsCancellationAndAGoneCallerEndsTheBatch) {
    SizedTool tool(10);
    auto h = mcp::NewStreamableHandler([&](const httpserver::Request&) { return &tool.server; });
    Exchange ex(batchOf(4));
    ex.req.cancel = std::make_shared<for_common::CancelSignal>();
    // The caller goes away during the second call.
    tool.on_call = [&] {
        if (tool.calls == 2) ex.req.cancel->Cancel();
    };
    ex.Run(h);
    EXPECT_EQ(tool.calls, 2);
    ASSERT_EQ(tool.seen.size(), 2u);
    EXPECT_EQ(tool.seen[0], ex.req.cancel);
    EXPECT_EQ(tool.seen[1], ex.req.cancel);
}

TEST(TransportBudget, BodiesPastTheMemoryBudgetGet503AndTheBudgetIsGivenBack) {
    SizedTool tool(1);
    auto h = mcp::NewStreamableHandler([&](const httpserver::Request&) { return &tool.server; });
    httpserver::MemoryBudget budget;
    budget.SetLimit(100);
    const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"big"}})";
    ASSERT_LT(call.size(), 100u);
    struct Case {
        std::string name;
        size_t held;     // taken by other requests
        bool declared;  // Content-Length given
        int status;
    };
    for (const auto& c : std::vector<Case>{{"Fits", 0, true, 200},
                                           {"FitsUndeclared", 0, false, 200},
                                           {"OthersHoldTooMuch", 50, true, 503},
                                           {"OthersHoldTooMuchUndeclared", 50, false, 503}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(budget.Take(c.held));
        Exchange ex(call);
        ex.req.body_budget = &budget;
        if (c.declared) ex.req.content_length = call.size();
        ex.Run(h);
        EXPECT_EQ(ex.rec.status, c.status) << ex.rec.body;
        if (c.status == 503) {
            EXPECT_EQ(ex.rec.staged.Get("Retry-After"), "1");
            EXPECT_EQ(ex.rec.body, "server busy: request bodies in memory have reached 100 bytes; retry later\n");
        }
        // Only what the other requests took is still held.
        EXPECT_EQ(budget.used(), c.held);
        budget.Give(c.held);
    }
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

/*
 * Runs the MCP server through its HTTP transport handler, without a socket in the shown code, and
 * compares the replies with literal JSON text. A fixture registers fake tools, builds the handler
 * over its own server, and offers a helper that posts a body and returns the single event of the
 * reply. Cases that need request headers, a status other than 200 or several events drive the
 * exchange themselves. The tools record what they received in fixture members, so those are read
 * only after the exchange has run. Tests that add a tool or a middleware do so before their first
 * post.
 */
#include "mcp/server.hpp"

#include <gtest/gtest.h>

#include <set>

#include "mcp/streamable.hpp"
#include "mcp/test_http.hpp"

namespace {

using mcp::testing::Exchange;

// Fixture: a server with a few fake tools behind the transport, as clients
// reach it.
class ServerTest : public ::testing::Test {
protected:
    ServerTest() : server_({"norvak", "0.1.0"}) {
        // Registered out of order: the list must come back sorted byte-wise.
        for (const char* name : {"zeta", "beta", "Alpha", "alpha"})
            server_.AddTool({name, std::string("desc ") + name, R"({"type":"object","additionalProperties":false})"},
                            [](const mcp::CallRequest&, const nlohmann::json&) { return mcp::CallToolResult::Text("x"); });
        // Copies what the handler saw into the fixture, since the request is only valid during the
        // call. The arguments go back as dumped text, which lets a test see exactly which JSON
        // value reached the tool.
        server_.AddTool({"echo", "エコー", kEchoSchema},
                        [this](const mcp::CallRequest& req, const nlohmann::json& args) {
                            seenName_ = req.name;
                            // A request may carry no headers at all; the marker keeps that case
                            // apart from headers that merely lack the token.
                            seenToken_ = req.headers ? req.headers->Get("x-norvak-access-token") : "<none>";
                            return mcp::CallToolResult::Text(args.dump());
                        });
        server_.AddTool({"fail", "", R"({"type":"object"})"},
                        [](const mcp::CallRequest&, const nlohmann::json&) {
                            return mcp::CallToolResult::Error("失敗しました <&>");
                        });
        // The lookup hands out a pointer to the fixture's server on each POST that reaches it, so
        // a tool or middleware added later in a test takes effect without building the handler
        // again.
        handler_ = mcp::NewStreamableHandler([this](const httpserver::Request&) { return &server_; });
    }

    // Call posts |body| and returns the one event of the reply.
    std::string Call(const std::string& body) {
        Exchange ex(body);
        ex.Run(handler_);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
        // Execution therefore goes on after a failure, and the check for an empty list below
        // prevents indexing into it.
        EXPECT_EQ(ex.rec.status, 200) << ex.rec.body;
        EXPECT_EQ(ex.rec.staged.Get("Content-Type"), "text/event-stream");
        auto events = ex.Events();
        EXPECT_EQ(events.size(), 1u) << ex.rec.body;
        return events.empty() ? "" : events[0];
    }

    // "b" stands before "a" on purpose: nlohmann::json sorts object keys by default, so a schema
    // that was parsed and dumped again would start with "a" and no longer match.
    static constexpr const char* kEchoSchema =
        R"({"type":"object","properties":{"b":{"type":"string"},"a":{"type":["null","integer"],"description":"<x>"}},"required":["b"],"additionalProperties":false})";

    mcp::Server server_;
    httpserver::Handler handler_;
    std::string seenName_, seenToken_;
};

TEST_F(ServerTest, InitializeNegotiatesVersion) {
    struct Case {
        std::string params;
        std::string want;
    };
    // A supported revision is echoed, even the oldest. An unknown one, a number in place of a
    // string and an absent one all get the last entry of kProtocolVersions instead of an error.
    const std::vector<Case> cases = {
        {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
        {R"({"protocolVersion":"2024-10-07"})", "2024-10-07"},
        {R"({"protocolVersion":"2025-03-26","capabilities":{}})", "2025-03-26"},
        {R"({"protocolVersion":"2099-01-01"})", "2025-11-25"},
        {R"({"protocolVersion":7})", "2025-11-25"},
        {R"({})", "2025-11-25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(Call(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + c.params + "}"),
                  R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":")" + c.want +
                      R"(","capabilities":{"tools":{}},"serverInfo":{"name":"norvak","version":"0.1.0"}}})");
    }
}

TEST_F(ServerTest, PingAnswersEmptyResult) {
    EXPECT_EQ(Call(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"), R"({"jsonrpc":"2.0","id":7,"result":{}})");
}

TEST_F(ServerTest, ListToolsSortedWithSchemasVerbatim) {
    // The raw text is kept beside the parsed tree: names are easiest to read from the tree, but
    // parsing loses the key order that the schema check depends on.
    auto got = Call(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})");
    auto j = nlohmann::json::parse(got);
    std::vector<std::string> names;
    for (const auto& t : j["result"]["tools"]) names.push_back(t["name"]);
    // Upper case sorts first because 'A' is byte 0x41 and 'a' is 0x61.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "echo", "fail", "zeta"}));
    EXPECT_FALSE(j["result"].contains("nextCursor"));
    // The schema text is sent byte for byte, not re-serialised in another key order.
    EXPECT_NE(got.find(std::string(R"({"name":"echo","description":"エコー","inputSchema":)") + kEchoSchema + "}"),
              std::string::npos)
        << got;
    // An empty description is left out.
    EXPECT_NE(got.find(R"({"name":"fail","inputSchema":{"type":"object"}})"), std::string::npos) << got;
}

TEST_F(ServerTest, CallToolPassesArgumentsAndHeaders) {
    // The arguments break the echo schema twice: "a" is 1.5 where null or an integer is asked for,
    // and "z" is not a declared property. They are sent as b, a, z but come back as a, b, z,
    // because the tool dumps a parsed object with sorted keys.
    Exchange ex(R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"echo","arguments":{"b":"x","a":1.5,"z":[true]}}})");
    ex.req.headers.Set("X-Norvak-Access-Token", "tok");
    ex.Run(handler_);
    auto events = ex.Events();
    ASSERT_EQ(events.size(), 1u);
    // Arguments arrive as sent, unvalidated: the tool framework judges them.
    EXPECT_EQ(events[0],
              R"({"jsonrpc":"2.0","id":"c1","result":{"content":[{"type":"text","text":"{\"a\":1.5,\"b\":\"x\",\"z\":[true]}"}]}})");
    EXPECT_EQ(seenName_, "echo");
    EXPECT_EQ(seenToken_, "tok");
}

TEST_F(ServerTest, CallToolOutcomes) {
    struct Case {
        std::string name;
        std::string params;
        std::string want;
    };
    // A tool that reports failure still gives a result, marked isError, while a call that cannot
    // reach a tool gives a JSON-RPC error. The name no"pe is escaped twice: quoting it for the
    // message gives "no\"pe", and encoding that message as JSON gives \"no\\\"pe\".
    const std::vector<Case> cases = {
        {"absent arguments are null", R"({"name":"echo"})",
         R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"null"}]}})"},
        {"error result", R"({"name":"fail","arguments":{}})",
         R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"失敗しました <&>"}],"isError":true}})"},
        {"unknown tool", R"({"name":"no\"pe"})",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"unknown tool \"no\\\"pe\""}})"},
        {"missing name", R"({"arguments":{}})",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"invalid params: name must be a string"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Call(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":)" + c.params + "}"), c.want);
    }
}

TEST_F(ServerTest, IdsEchoedExactly) {
    // 9007199254740993 is 2^53 + 1, which a double would round, and 18446744073709551615 is 2^64 -
    // 1, which overflows a signed 64-bit integer. Zero and the empty string are real ids and must
    // not be taken for a missing one.
    for (std::string id : {"0", "-5", "9007199254740993", "18446744073709551615", R"("")", R"("abc")", R"("日本")"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Call(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})"),
                  R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})");
    }
}

TEST_F(ServerTest, MessagesWithoutAnswerGet202) {
    // None of these makes the server write a reply, so no event stream is started and the
    // transport falls back to 202. An unknown notification is no exception: without an id there is
    // nothing to address an error to.
    for (std::string body : {
             R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
             R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
             R"({"jsonrpc":"2.0","method":"no/such/notification"})",
             R"({"jsonrpc":"2.0","id":5,"result":{}})",
             R"({"jsonrpc":"2.0","id":5,"error":{"code":-1,"message":"x"}})",
         }) {
        SCOPED_TRACE(body);
        Exchange ex(body);
        ex.Run(handler_);
        EXPECT_EQ(ex.rec.status, 202);
        EXPECT_EQ(ex.rec.body, "");
    }
}

TEST_F(ServerTest, ErrorsAddressedToAnIdComeInTheStream) {
    struct Case {
        std::string body;
        std::string want;
    };
    // The first two bodies are well-formed and fail only when the method is looked up. The other
    // three fail while being decoded, but their id could still be read, so the error travels as an
    // ordinary event with status 200.
    const std::vector<Case> cases = {
        // A method we do not serve, also before any initialize.
        {R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})"},
        {R"({"jsonrpc":"2.0","id":"d","method":"prompts/list","params":{}})",
         R"({"jsonrpc":"2.0","id":"d","error":{"code":-32601,"message":"Method not found"}})"},
        {R"({"jsonrpc":"1.0","id":2,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"invalid request: jsonrpc must be \"2.0\""}})"},
        {R"({"jsonrpc":"2.0","id":3})",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"invalid request: neither a request, a notification nor a response"}})"},
        {R"({"jsonrpc":"2.0","id":4,"method":"ping","params":"x"})",
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"invalid request: params must be an object or an array"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(Call(c.body), c.want);
    }
}

TEST_F(ServerTest, ErrorsWithoutIdAreNotStreamed) {
    struct Case {
        std::string body;
        int code;
    };
    // The first two bodies are not JSON, hence -32700; the rest parse but are not usable messages.
    // Null, 1.5 and {} do not count as ids. In the last batch the valid ping is not answered
    // either, because every item is decoded before any is run.
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","id":1,"method":)", -32700},
        {"", -32700},
        {R"("ping")", -32600},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", -32600},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", -32600},
        {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", -32600},
        {R"([])", -32600},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},7])", -32600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Exchange ex(c.body);
        ex.Run(handler_);
        EXPECT_EQ(ex.rec.status, 400);
        EXPECT_EQ(ex.rec.staged.Get("Content-Type"), "application/json");
        auto j = nlohmann::json::parse(ex.rec.body);
        EXPECT_TRUE(j["id"].is_null());
        EXPECT_EQ(j["error"]["code"], c.code);
        EXPECT_FALSE(j.contains("result"));
    }
}

TEST_F(ServerTest, BatchesFollowTheRevisionInUse) {
    // Three messages but two answers: the notification between the requests leaves no event, and
    // the unknown method fails alone without affecting the ping.
    const std::string batch =
        R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},)"
        R"({"jsonrpc":"2.0","id":"two","method":"nope"}])";
    {
        SCOPED_TRACE("no version header: batches allowed");
        Exchange ex(batch);
        ex.Run(handler_);
        EXPECT_EQ(ex.rec.status, 200);
        EXPECT_EQ(ex.Events(), (std::vector<std::string>{
                                   R"({"jsonrpc":"2.0","id":1,"result":{}})",
                                   R"({"jsonrpc":"2.0","id":"two","error":{"code":-32601,"message":"Method not found"}})"}));
    }
    {
        SCOPED_TRACE("only notifications");
        Exchange ex(R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])");
        ex.req.headers.Set("MCP-Protocol-Version", "2025-03-26");
        ex.Run(handler_);
        EXPECT_EQ(ex.rec.status, 202);
    }
    // The first is the revision that dropped batches, so it tests the boundary itself. Revisions
    // are compared as strings, which works because year-month-day text sorts by date.
    for (const char* v : {"2025-06-18", "2025-11-25"}) {
        SCOPED_TRACE(v);
        Exchange ex(batch);
        ex.req.headers.Set("MCP-Protocol-Version", v);
        ex.Run(handler_);
        EXPECT_EQ(ex.rec.status, 400);
        EXPECT_EQ(nlohmann::json::parse(ex.rec.body)["error"]["code"], -32600);
    }
}

TEST_F(ServerTest, MiddlewareNarrowsToolList) {
    std::vector<std::string> methods;
    server_.SetMiddleware([&](mcp::MethodHandler next) -> mcp::MethodHandler {
        // The next handler is captured by value, since the parameter is gone once the outer lambda
        // returns. The method log is captured by reference, so requests must be posted while this
        // test body is still running.
        return [&, next](const std::string& method, const mcp::Request& req) -> common::Result<mcp::Reply> {
            methods.push_back(method);
            auto r = next(method, req);
            // The order matters: the reply may be looked into only once ok() holds, and tools() is
            // null for a reply that is not a tool list.
            if (!r.ok() || method != "tools/list" || !r->tools()) return r;
            // "missing" names no registered tool, which shows that the set can only narrow the
            // list and never add to it.
            std::set<std::string> allowed = {"echo", "zeta", "missing"};
            if (req.headers) allowed.insert(req.headers->Get("x-extra"));
            auto& tools = r->tools()->tools;
            // tools() points into the reply itself, so erasing here changes what is returned. Of
            // six tools, "Alpha", "beta" and "fail" go; "alpha" stays only through the header, and
            // the sorted order is kept.
            std::erase_if(tools, [&](const mcp::Tool& t) { return !allowed.count(t.name); });
            return r;
        };
    });
    Exchange ex(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    ex.req.headers.Set("x-extra", "alpha");
    ex.Run(handler_);
    auto events = ex.Events();
    ASSERT_EQ(events.size(), 1u);
    std::vector<std::string> names;
    // Kept in a named variable because operator[] returns a reference into the parsed value;
    // looping over a temporary's element would leave that reference dangling before C++23.
    auto reply = nlohmann::json::parse(events[0]);
    for (const auto& t : reply["result"]["tools"]) names.push_back(t["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "echo", "zeta"}));

    // Other methods pass through the same middleware untouched.
    EXPECT_EQ(Call(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"), R"({"jsonrpc":"2.0","id":2,"result":{}})");
    EXPECT_EQ(methods, (std::vector<std::string>{"tools/list", "ping"}));
}

TEST_F(ServerTest, MiddlewareFailureBecomesCodeZero) {
    server_.SetMiddleware([](mcp::MethodHandler next) -> mcp::MethodHandler {
        return [next](const std::string& method, const mcp::Request& req) -> common::Result<mcp::Reply> {
            // The inner handler runs first and its good list is then dropped, so the client sees
            // only the middleware's error.
            auto r = next(method, req);
            if (method == "tools/list") return common::Error::New("アクセストークンを取得できない");
            return r;
        };
    });
    EXPECT_EQ(Call(R"({"jsonrpc":"2.0","id":9,"method":"tools/list"})"),
              R"({"jsonrpc":"2.0","id":9,"error":{"code":0,"message":"アクセストークンを取得できない"}})");
    // Under the same middleware, a tool's own failure stays a result with isError and does not
    // turn into a code 0 error.
    EXPECT_EQ(Call(R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"fail"}})"),
              R"({"jsonrpc":"2.0","id":10,"result":{"content":[{"type":"text","text":"失敗しました <&>"}],"isError":true}})");
}

TEST_F(ServerTest, ThrowingHandlerIsInternalError) {
    // The return type is spelled out because a lambda that only throws would be deduced to return
    // void. The exception's text ends up in a -32603 error, distinct from both an isError result
    // and the code 0 of a returned Error.
    server_.AddTool({"boom", "d", "{}"}, [](const mcp::CallRequest&, const nlohmann::json&) -> mcp::CallToolResult {
        throw std::runtime_error("bad");
    });
    EXPECT_EQ(Call(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"boom"}})"),
              R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"internal error: bad"}})");
}

}  // namespace

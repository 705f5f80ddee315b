// The MCP server: the tool registry and the handlers of the methods this
// server answers (initialize, ping, tools/list, tools/call), with one
// middleware slot around every incoming request. It knows nothing of HTTP
// beyond the headers it hands on, and nothing of the backend.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/headers.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/tool.hpp"

namespace mcp {

// kProtocolVersions lists the protocol revisions this server speaks, oldest
// first; the last one is offered when a client asks for an unknown revision.
inline constexpr std::array<std::string_view, 5> kProtocolVersions = {
    "2024-10-07", "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};

// IsSupportedProtocolVersion reports whether |v| is one of kProtocolVersions.
bool IsSupportedProtocolVersion(std::string_view v);

// Implementation names this server in the initialize result.
struct Implementation {
    std::string name;
    std::string version;
};

// Request is an incoming request as method handlers and the middleware see it.
struct Request {
    std::string method;
    nlohmann::json params;                     // null when absent
    const common::Headers* headers = nullptr;  // headers of the carrying HTTP request
    // Fired when the carrying HTTP request's client is gone; null: never.
    std::shared_ptr<for_common::CancelSignal> cancel;
};

// ListToolsResult is the result of tools/list: the definitions in the order
// they are sent.
struct ListToolsResult {
    std::vector<Tool> tools;
};

// Reply is what a method handler answers: a result (pre-rendered JSON, a tool
// list or a tool result) or a JSON-RPC error that keeps its own code.
class Reply {
public:
    // Json is a result given as JSON text, sent verbatim.
    static Reply Json(std::string resultJson) { return Reply(RawJson{std::move(resultJson)}); }
    static Reply Tools(ListToolsResult r) { return Reply(std::move(r)); }
    static Reply Call(CallToolResult r) { return Reply(std::move(r)); }
    // Fail is a JSON-RPC error answer with its own code.
    static Reply Fail(jsonrpc::Error e) { return Reply(std::move(e)); }

    // tools is the tool list, or null when the reply is something else.
    ListToolsResult* tools() { return std::get_if<ListToolsResult>(&v_); }
    const ListToolsResult* tools() const { return std::get_if<ListToolsResult>(&v_); }
    // call is the tool result, or null.
    const CallToolResult* call() const { return std::get_if<CallToolResult>(&v_); }
    // error is the JSON-RPC error, or null for a result.
    const jsonrpc::Error* error() const { return std::get_if<jsonrpc::Error>(&v_); }

    // ResultJson renders a result; it must not be called on an error reply.
    std::string ResultJson() const;
    // AppendResultJson renders a result at the end of |out|.
    void AppendResultJson(std::string& out) const;

private:
    struct RawJson {
        std::string text;
    };
    template <typename T>
    explicit Reply(T v) : v_(std::move(v)) {}
    std::variant<RawJson, ListToolsResult, CallToolResult, jsonrpc::Error> v_;
};

// MethodHandler answers one request. An Error it returns reaches the client
// as a JSON-RPC error with code 0 and the error's text as the message.
using MethodHandler = std::function<common::Result<Reply>(const std::string& method, const Request& req)>;

// Middleware wraps the request handling: it is given the next handler and
// returns the handler to use instead.
using Middleware = std::function<MethodHandler(MethodHandler next)>;

// Server holds the tools and answers requests. Configure it (AddTool,
// SetMiddleware) before serving; afterwards it is read-only and safe for
// concurrent requests.
class Server {
public:
    explicit Server(Implementation impl);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // AddTool registers |tool|, replacing a tool of the same name.
    void AddTool(Tool tool, ToolHandler handler);

    // SetMiddleware installs |mw| around the handling of every request,
    // replacing an earlier one.
    void SetMiddleware(Middleware mw);

    // Handle answers one message. Requests get the response text; messages
    // that need no answer (notifications, client responses) get nothing.
    // |cancel| reaches the method handlers (tool calls) as the request's cancellation.
    std::optional<std::string> Handle(jsonrpc::Message msg, const common::Headers* headers,
                                      std::shared_ptr<for_common::CancelSignal> cancel = nullptr) const;

    // HandleInto is Handle writing the response at the end of |out|, so that
    // a large result is rendered once, in place; false when there is none.
    bool HandleInto(std::string& out, jsonrpc::Message msg, const common::Headers* headers,
                    std::shared_ptr<for_common::CancelSignal> cancel = nullptr) const;

    // Dispatch runs |req| through the middleware and the method handlers.
    common::Result<Reply> Dispatch(const Request& req) const;

private:
    struct Entry {
        Tool tool;
        ToolHandler handler;
    };
    common::Result<Reply> handle(const std::string& method, const Request& req) const;
    Reply initialize(const Request& req) const;
    Reply listTools() const;
    Reply callTool(const Request& req) const;

    Implementation impl_;
    std::map<std::string, Entry> tools_;  // ordered by name, byte-wise
    MethodHandler chain_;
};

}  // namespace mcp

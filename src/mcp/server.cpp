/*
 * Answers MCP requests, turning one decoded message into response text. Handle wraps HandleInto,
 * which passes the request through Dispatch to chain_; that is either handle itself or a
 * middleware around it, and handle picks the work by method name. The outcome travels back as a
 * Reply and is rendered to JSON only at the end. AddTool and SetMiddleware change tools_ and
 * chain_ without a lock, so they must be done before requests run on other threads.
 */
#include "mcp/server.hpp"

#include <algorithm>
#include <exception>

#include "common/text.hpp"

namespace mcp {

namespace {

// The leading comma relies on a member already written before this one. An unset hint is left out
// rather than sent as false, so with no hints set the result is an empty object.
void appendAnnotations(std::string& out, const ToolAnnotations& a) {
    out += R"(,"annotations":{)";
    bool first = true;
    auto hint = [&](const char* name, const std::optional<bool>& v) {
        if (!v) return;
        if (!first) out += ',';
        first = false;
        out += '"';
        out += name;
        out += *v ? "\":true" : "\":false";
    };
    hint("readOnlyHint", a.readOnlyHint);
    hint("destructiveHint", a.destructiveHint);
    hint("openWorldHint", a.openWorldHint);
    out += '}';
}

void renderTools(std::string& out, const ListToolsResult& r) {
    out += R"({"tools":[)";
    bool first = true;
    for (const auto& t : r.tools) {
        if (!first) out += ',';
        first = false;
        out += R"({"name":)";
        jsonrpc::AppendString(out, t.name);
        if (!t.description.empty()) {
            out += R"(,"description":)";
            jsonrpc::AppendString(out, t.description);
        }
        // The schema was rendered once at start in its fixed key order; send it as is.
        out += R"(,"inputSchema":)";
        // The schema is not escaped or checked here, so it must be valid JSON; an empty one is
        // replaced by a schema that accepts any object.
        out += t.inputSchema.empty() ? std::string(R"({"type":"object"})") : t.inputSchema;
        if (t.annotations) appendAnnotations(out, *t.annotations);
        out += '}';
    }
    out += "]}";
}

void renderCall(std::string& out, const CallToolResult& r) {
    // Room for the texts as they are; escapes may still grow it once.
    size_t size = out.size() + 64;
    // Each item's fixed text, with quotes and a comma, takes 26 bytes of the 32. The total starts
    // from out.size() because out may already hold the response head.
    for (const auto& c : r.content) size += c.text.size() + 32;
    out.reserve(size);
    out += R"({"content":[)";
    bool first = true;
    for (const auto& c : r.content) {
        if (!first) out += ',';
        first = false;
        out += R"({"type":"text","text":)";
        jsonrpc::AppendString(out, c.text);
        out += '}';
    }
    out += ']';
    if (r.isError) out += R"(,"isError":true)";
    out += '}';
}

jsonrpc::Error invalidParams(std::string message) { return {jsonrpc::kInvalidParams, std::move(message)}; }

}  // namespace

bool IsSupportedProtocolVersion(std::string_view v) {
    return std::find(kProtocolVersions.begin(), kProtocolVersions.end(), v) != kProtocolVersions.end();
}

std::string Reply::ResultJson() const {
    std::string out;
    AppendResultJson(out);
    return out;
}

void Reply::AppendResultJson(std::string& out) const {
    struct Visitor {
        std::string& out;
        void operator()(const RawJson& r) const { out += r.text; }
        void operator()(const ListToolsResult& r) const { renderTools(out, r); }
        void operator()(const CallToolResult& r) const { renderCall(out, r); }
        // HandleInto sends errors through EncodeError and never renders them here; null is what a
        // direct caller gets for an error reply.
        void operator()(const jsonrpc::Error&) const { out += "null"; }
    };
    std::visit(Visitor{out}, v_);
}

// The lambda holds this, so the Server must stay at the same address for as long as chain_ is
// used.
Server::Server(Implementation impl) : impl_(std::move(impl)) {
    chain_ = [this](const std::string& method, const Request& req) { return handle(method, req); };
}

// The key is copied out first because the tool itself is moved into the entry. Adding a second
// tool with the same name replaces the first.
void Server::AddTool(Tool tool, ToolHandler handler) {
    std::string name = tool.name;
    tools_.insert_or_assign(std::move(name), Entry{std::move(tool), std::move(handler)});
}

// The middleware wraps the plain handler, not the current chain, so a second call replaces the
// first instead of stacking on it. An empty mw restores the plain handler.
void Server::SetMiddleware(Middleware mw) {
    MethodHandler base = [this](const std::string& method, const Request& req) { return handle(method, req); };
    chain_ = mw ? mw(std::move(base)) : std::move(base);
}

common::Result<Reply> Server::Dispatch(const Request& req) const { return chain_(req.method, req); }

std::optional<std::string> Server::Handle(jsonrpc::Message msg, const common::Headers* headers,
                                          std::shared_ptr<for_common::CancelSignal> cancel) const {
    std::string out;
    if (!HandleInto(out, std::move(msg), headers, std::move(cancel))) return std::nullopt;
    return out;
}

bool Server::HandleInto(std::string& out, jsonrpc::Message msg, const common::Headers* headers,
                        std::shared_ptr<for_common::CancelSignal> cancel) const {
    // Notifications and responses are not dispatched and leave out untouched; false tells the
    // caller there is nothing to send.
    if (msg.kind != jsonrpc::Message::Kind::Request) return false;
    // Only method and params are moved out of msg; its id is still needed for every answer below.
    Request req{std::move(msg.method), std::move(msg.params), headers, std::move(cancel)};
    // Nothing unforeseen in a handler may take the request thread down.
    common::Result<Reply> r = common::Error();
    try {
        // Nothing has been appended to out yet, so a throw from here can still be answered with
        // one complete error response.
        r = Dispatch(req);
    } catch (const std::exception& e) {
        out += jsonrpc::EncodeError(msg.id, {jsonrpc::kInternalError, std::string("internal error: ") + e.what()});
        return true;
    } catch (...) {
        out += jsonrpc::EncodeError(msg.id, {jsonrpc::kInternalError, "internal error"});
        return true;
    }
    if (!r.ok()) {
        // A failed Result brings only a message, so it is sent with code 0; an error held in a
        // Reply keeps its own code.
        out += jsonrpc::EncodeError(msg.id, {0, r.error().message()});
    } else if (const auto* e = r->error()) {
        out += jsonrpc::EncodeError(msg.id, *e);
    } else {
        // The result is rendered straight into the response: a tool's answer
        // is escaped once and not copied again on its way out.
        jsonrpc::AppendResultHead(out, *msg.id);
        r->AppendResultJson(out);
        out += '}';
    }
    return true;
}

// An unknown method is returned as a Reply holding an error, not as a failed Result, so that its
// code -32601 reaches the client.
common::Result<Reply> Server::handle(const std::string& method, const Request& req) const {
    if (method == "initialize") return initialize(req);
    if (method == "ping") return Reply::Json("{}");
    if (method == "tools/list") return listTools();
    if (method == "tools/call") return callTool(req);
    return Reply::Fail({jsonrpc::kMethodNotFound, "Method not found"});
}

Reply Server::initialize(const Request& req) const {
    // Echo the client's revision when we speak it, else offer our latest.
    std::string_view version = kProtocolVersions.back();
    // A missing, non-string or unknown version is not an error: the default above stays. On a
    // match, version views the string inside req, which outlives this call.
    if (req.params.is_object()) {
        auto it = req.params.find("protocolVersion");
        if (it != req.params.end() && it->is_string() &&
            IsSupportedProtocolVersion(it->get_ref<const std::string&>()))
            version = it->get_ref<const std::string&>();
    }
    std::string out = R"({"protocolVersion":)";
    jsonrpc::AppendString(out, version);
    out += R"(,"capabilities":{"tools":{}},"serverInfo":{"name":)";
    jsonrpc::AppendString(out, impl_.name);
    out += R"(,"version":)";
    jsonrpc::AppendString(out, impl_.version);
    out += "}}";
    return Reply::Json(std::move(out));
}

Reply Server::listTools() const {
    // One page holds every tool; no cursor is ever handed out.
    ListToolsResult r;
    r.tools.reserve(tools_.size());
    // Each Tool is copied, so the reply holds no reference into tools_.
    for (const auto& [name, e] : tools_) r.tools.push_back(e.tool);
    return Reply::Tools(std::move(r));
}

Reply Server::callTool(const Request& req) const {
    if (!req.params.is_object()) return Reply::Fail(invalidParams("invalid params: expected an object"));
    auto nameIt = req.params.find("name");
    if (nameIt == req.params.end() || !nameIt->is_string())
        return Reply::Fail(invalidParams("invalid params: name must be a string"));
    const auto& name = nameIt->get_ref<const std::string&>();
    auto tool = tools_.find(name);
    // tools/call itself exists, so an unknown tool name is reported as invalid params rather than
    // as a missing method.
    if (tool == tools_.end()) return Reply::Fail(invalidParams("unknown tool " + common::Quote(name)));

    // A shared null stands in for missing arguments, so the handler sees the same thing as for an
    // explicit null. Being static, it can be bound by reference without copying the arguments.
    static const nlohmann::json absent;
    auto argsIt = req.params.find("arguments");
    const nlohmann::json& args = argsIt == req.params.end() ? absent : *argsIt;
    CallRequest call{req.headers, name, req.cancel};
    // Exceptions from the handler are not caught here; they pass up through the chain to
    // HandleInto, which answers with an internal error.
    return Reply::Call(tool->second.handler(call, args));
}

}  // namespace mcp

/*
 * Carries a tool call from raw JSON arguments to a backend answer. CallWithArguments checks the
 * arguments before a typed handler runs and turns its failures into error results. A handler
 * reaches the backend through CallBackend or CallBackendQuery, which fill a client request from
 * the tool's row. Both ways meet in send, which adds the token and URL and reads the answer.
 * Failures there travel as error values, so a failed step ends the call before the next one
 * starts.
 */
#include "tools/handler.hpp"

#include "common/for_common/http_client.hpp"
#include "common/text.hpp"
#include "util/caller_token.hpp"

namespace tools {

mcp::CallToolResult CallWithArguments(const nlohmann::json& schema, const nlohmann::json& arguments,
                                      const std::function<CallResult(const nlohmann::json&)>& run) {
    static const nlohmann::json kNoArguments = nlohmann::json::object();
    // Both branches are lvalues of one type, so |obj| binds without a copy, and the static object
    // keeps the reference valid. Null arguments are thus judged by the schema's required members,
    // not by their type.
    const nlohmann::json& obj = arguments.is_null() || arguments.is_discarded() ? kNoArguments : arguments;
    if (!obj.is_object())
        return mcp::CallToolResult::Error(
            fmt::format("validating \"arguments\": unmarshaling arguments: json: cannot unmarshal {} into an object",
                        obj.type_name()));
    // A true |err| is a failure. |run| gets an object that has already met |schema|, though
    // decoding can still refuse it.
    if (auto err = Validate(schema, obj))
        return mcp::CallToolResult::Error("validating \"arguments\": " + err.message());
    // Decoding and handlers report failures as values; anything thrown on the
    // way is reported the same way rather than crossing into the MCP layer.
    try {
        auto result = run(obj);
        if (!result) return mcp::CallToolResult::Error(result.error().message());
        return std::move(*result);
    } catch (const std::exception& e) {
        return mcp::CallToolResult::Error(e.what());
    }
}

namespace {

// send forms the URL of |target| (path and query) under the base URL,
// performs the call and reads the answer.
CallResult send(const Context& ctx, const mcp::CallRequest& req, for_common::ClientRequest& creq,
                std::string_view target) {
    // The token comes first: a call without one ends here, before the backend is looked at or a
    // URL is formed.
    auto token = util::ExtractAccessToken(req);
    if (!token) return token.error();
    if (!ctx.backend) return common::Error::New("no backend is configured");
    auto url = ctx.backend->AppendedUrl(target);
    if (!url) return common::WrapErrorf(url.error(), "HTTPリクエストの作成に失敗: {}", url.error().message());
    creq.url = std::move(*url);
    creq.cancel = req.cancel;  // a caller that is gone ends the call, its retry waits included
    auto resp = ctx.backend->Send(creq, *token);
    if (!resp) return common::WrapErrorf(resp.error(), "HTTPリクエストの送信に失敗: {}", resp.error().message());
    if (resp->body_error)
        return common::WrapErrorf(resp->body_error, "HTTPレスポンスの取得に失敗: {}", resp->body_error.message());
    logging::Debug->Logf("response body=[%s]\n", resp->body);
    return mcp::CallToolResult::Text(std::move(resp->body));
}

// formatQuery shows query values as name -> list, names ascending.
std::string formatQuery(const QueryValues& q) {
    std::string out = "map[";
    bool first = true;
    // Given b=[2] and a=[1, 3] this yields map[a:[1 3] b:[2]]; the map's own order sorts the
    // names.
    for (const auto& [name, values] : q) {
        if (!first) out += ' ';
        first = false;
        out += name + ":[";
        for (size_t i = 0; i < values.size(); ++i) out += (i ? " " : "") + values[i];
        out += ']';
    }
    return out + "]";
}

void appendFormValue(std::string& out, std::string_view s) {
    static constexpr char kHexUpper[] = "0123456789ABCDEF";
    // The byte is taken as unsigned so that c >> 4 stays within 0 to 15: 0xE6 gives the indexes 14
    // and 6, written %E6. A negative char would index outside the table.
    for (unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHexUpper[c >> 4]);
            out.push_back(kHexUpper[c & 0xF]);
        }
    }
}

}  // namespace

CallResult HandleToolRequest(const Context& ctx, const mcp::CallRequest& req, std::string_view path,
                             std::string_view method, std::string_view contentType,
                             std::optional<std::string_view> body) {
    // An absent body logs as <nil>, an empty one as []; both are sent as no body.
    logging::Debug->Logf("request body=[%s]\n", body ? std::string(*body) : std::string("<nil>"));
    for_common::ClientRequest creq;
    creq.method = std::string(method);
    if (body && !body->empty()) creq.body = for_common::StringBody(std::string(*body));
    creq.headers.Set("Content-Type", contentType);
    return send(ctx, req, creq, path);
}

std::string EncodeQuery(const QueryValues& q) {
    std::string out;
    for (const auto& [name, values] : q) {
        for (const auto& v : values) {
            // Each pair writes at least "=", even with an empty name and value, so a non-empty
            // |out| means a pair precedes this one.
            if (!out.empty()) out.push_back('&');
            appendFormValue(out, name);
            out.push_back('=');
            appendFormValue(out, v);
        }
    }
    return out;
}

CallResult HandleToolRequestGet(const Context& ctx, const mcp::CallRequest& req, std::string_view path,
                                const QueryValues& query) {
    logging::Debug->Logf("request queries=[%+v]\n", formatQuery(query));
    for_common::ClientRequest creq;
    creq.method = "GET";
    std::string target(path);
    if (!query.empty()) target += "?" + EncodeQuery(query);
    return send(ctx, req, creq, target);
}

CallResult CallBackend(const Context& ctx, const mcp::CallRequest& req, const ToolInfo& info,
                       const common::Result<std::string>& body) {
    if (!body) return body.error();
    return HandleToolRequest(ctx, req, info.path, info.method, info.contentType, std::string_view(*body));
}

CallResult CallBackend(const Context& ctx, const mcp::CallRequest& req, const ToolInfo& info) {
    // The default view has no characters but still fills the optional, so the debug line shows []
    // instead of <nil>.
    return HandleToolRequest(ctx, req, info.path, info.method, info.contentType, std::string_view());
}

CallResult CallBackendQuery(const Context& ctx, const mcp::CallRequest& req, const ToolInfo& info,
                            const QueryValues& query) {
    // The row's method and content type are not read here; HandleToolRequestGet fixes the method
    // to GET.
    return HandleToolRequestGet(ctx, req, info.path, query);
}

}  // namespace tools

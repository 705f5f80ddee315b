#include "tools/handler.hpp"

#include "common/for_common/http_client.hpp"
#include "common/text.hpp"
#include "tools/config.hpp"
#include "util/sender.hpp"

namespace tools {

const common::Error NoHeadersError = common::Error::New("リクエストヘッダを取得できない");
const common::Error NoAccessTokenFoundError = common::Error::New("アクセストークンを取得できない");

mcp::CallToolResult CallWithArguments(const nlohmann::json& schema, const nlohmann::json& arguments,
                                      const std::function<CallResult(const nlohmann::json&)>& run) {
    static const nlohmann::json kNoArguments = nlohmann::json::object();
    const nlohmann::json& obj = arguments.is_null() || arguments.is_discarded() ? kNoArguments : arguments;
    if (!obj.is_object())
        return mcp::CallToolResult::Error(
            fmt::format("validating \"arguments\": unmarshaling arguments: json: cannot unmarshal {} into an object",
                        obj.type_name()));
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

common::Result<std::string> ExtractAccessToken(const mcp::CallRequest& req) {
    if (!req.headers) return NoHeadersError;
    const common::Headers& h = *req.headers;
    if (h.Has("x-norvak-access-token")) return h.Get("x-norvak-access-token");
    if (h.Has("x-api-key")) return h.Get("x-api-key");
    if (h.Has("authorization")) {
        // Get returns a copy: keep it alive while the trimmed view is read.
        const std::string raw = h.Get("authorization");
        std::string_view v = common::TrimSpace(raw);
        constexpr std::string_view kBearer = "bearer ";
        if (v.size() >= kBearer.size()) {
            bool match = true;
            for (size_t i = 0; i < kBearer.size(); ++i) {
                char c = v[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
                match = match && c == kBearer[i];
            }
            if (match) return std::string(v.substr(kBearer.size()));
        }
    }
    return NoAccessTokenFoundError;
}

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// checkURL refuses the URLs that cannot form a request: control characters,
// a missing scheme before ":", broken percent escapes and a port that is not
// a number.
common::Error checkURL(const std::string& url) {
    auto fail = [&](const std::string& why) { return common::Errorf("parse \"{}\": {}", url, why); };
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return fail("net/url: invalid control character in URL");
    if (!url.empty() && url[0] == ':') return fail("missing protocol scheme");
    size_t end = url.find_first_of("?#");
    std::string_view head = std::string_view(url).substr(0, end);
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] != '%') continue;
        if (i + 2 >= head.size() || !isHex(head[i + 1]) || !isHex(head[i + 2]))
            return fail(fmt::format("invalid URL escape \"{}\"", head.substr(i, std::min<size_t>(3, head.size() - i))));
    }
    size_t scheme = head.find("://");
    if (scheme != std::string_view::npos) {
        std::string_view rest = head.substr(scheme + 3);
        std::string_view host = rest.substr(0, rest.find('/'));
        if (size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
        size_t bracket = host.rfind(']');
        size_t colon = host.rfind(':');
        if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
            std::string_view port = host.substr(colon + 1);
            for (char c : port)
                if (c < '0' || c > '9') return fail(fmt::format("invalid port \"{}\" after host", host.substr(colon)));
        }
    }
    return {};
}

// send performs the call once the request is formed, and reads the answer.
CallResult send(for_common::ClientRequest& creq) {
    auto resp = util::SendHttp(creq, 3, nullptr);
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

CallResult HandleToolRequest(const Context&, const mcp::CallRequest& req, std::string_view path,
                             std::string_view method, std::string_view contentType,
                             std::optional<std::string_view> body) {
    logging::Debug->Logf("request body=[%s]\n", body ? std::string(*body) : std::string("<nil>"));
    auto token = ExtractAccessToken(req);
    if (!token) return token.error();

    for_common::ClientRequest creq;
    creq.method = std::string(method);
    creq.url = NORVAK_BASEURL + std::string(path);
    if (auto err = checkURL(creq.url)) return common::WrapErrorf(err, "HTTPリクエストの作成に失敗: {}", err.message());
    if (body && !body->empty()) creq.body = for_common::StringBody(std::string(*body));
    creq.headers.Set("Content-Type", contentType);
    creq.headers.Set("Origin", NORVAK_BASEURL);
    creq.cancel = req.cancel;  // a caller that is gone ends the call, its retry waits included
    creq.headers.Set("Authorization", "Bearer " + *token);
    return send(creq);
}

std::string EncodeQuery(const QueryValues& q) {
    std::string out;
    for (const auto& [name, values] : q) {
        for (const auto& v : values) {
            if (!out.empty()) out.push_back('&');
            appendFormValue(out, name);
            out.push_back('=');
            appendFormValue(out, v);
        }
    }
    return out;
}

CallResult HandleToolRequestGet(const Context&, const mcp::CallRequest& req, std::string_view path,
                                const QueryValues& query) {
    logging::Debug->Logf("request queries=[%+v]\n", formatQuery(query));
    auto token = ExtractAccessToken(req);
    if (!token) return token.error();

    for_common::ClientRequest creq;
    creq.method = "GET";
    creq.url = NORVAK_BASEURL + std::string(path);
    if (!query.empty()) creq.url += "?" + EncodeQuery(query);
    if (auto err = checkURL(creq.url)) return common::WrapErrorf(err, "HTTPリクエストの作成に失敗: {}", err.message());
    creq.headers.Set("Origin", NORVAK_BASEURL);
    creq.cancel = req.cancel;  // a caller that is gone ends the call, its retry waits included
    creq.headers.Set("Authorization", "Bearer " + *token);
    return send(creq);
}

CallResult CallBackend(const Context& ctx, const mcp::CallRequest& req, const ToolInfo& info,
                       const common::Result<std::string>& body) {
    if (!body) return body.error();
    return HandleToolRequest(ctx, req, info.path, info.method, info.contentType, std::string_view(*body));
}

CallResult CallBackend(const Context& ctx, const mcp::CallRequest& req, const ToolInfo& info) {
    return HandleToolRequest(ctx, req, info.path, info.method, info.contentType, std::string_view());
}

CallResult CallBackendQuery(const Context& ctx, const mcp::CallRequest& req, const ToolInfo& info,
                            const QueryValues& query) {
    return HandleToolRequestGet(ctx, req, info.path, query);
}

}  // namespace tools

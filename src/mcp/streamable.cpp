#include "mcp/streamable.hpp"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "common/text.hpp"

namespace mcp {

namespace {

constexpr std::string_view kProtocolVersionHeader = "MCP-Protocol-Version";

// Requests without the version header come from clients older than the
// header; the transport rules assume this revision for them.
constexpr std::string_view kAssumedProtocolVersion = "2025-03-26";

// Batches were dropped from the protocol with this revision.
constexpr std::string_view kFirstVersionWithoutBatches = "2025-06-18";

// httpError answers with a plain-text |message| and a trailing newline.
void httpError(httpserver::ResponseWriter& w, int status, std::string_view message) {
    httpserver::WriteText(w, status, std::string(message) + "\n");
}

// jsonError answers a message that cannot be addressed to any request id:
// such a reply has "id": null and so never goes into an event stream.
void jsonError(httpserver::ResponseWriter& w, const jsonrpc::Error& err) {
    w.headers().Set("Content-Type", "application/json");
    w.WriteHeader(400);
    w.Write(jsonrpc::EncodeError(std::nullopt, err));
}

// mediaType returns the lower-cased type/subtype of a Content-Type or Accept
// element, without parameters.
std::string mediaType(std::string_view v) {
    auto semi = v.find(';');
    if (semi != std::string_view::npos) v = v.substr(0, semi);
    return common::ToLowerAscii(common::TrimSpace(v));
}

// acceptsBoth reports whether the Accept header admits both reply formats.
bool acceptsBoth(const common::Headers& h) {
    bool json = false, stream = false;
    for (const auto& value : h.Values("Accept")) {
        std::string_view rest = value;
        while (true) {
            auto comma = rest.find(',');
            std::string t = mediaType(rest.substr(0, comma));
            if (t == "*/*") json = stream = true;
            if (t == "application/json" || t == "application/*") json = true;
            if (t == "text/event-stream" || t == "text/*") stream = true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return json && stream;
}

bool isLoopbackIp(std::string_view s) {
    std::string text(s);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    auto zone = text.find('%');
    if (zone != std::string::npos) text.resize(zone);
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// hostWithoutPort strips the port from a Host value ("[::1]:8080" -> "::1",
// "localhost:8080" -> "localhost"); a bare IPv6 address stays whole.
std::string_view hostWithoutPort(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        auto end = host.find(']');
        if (end != std::string_view::npos) return host.substr(1, end - 1);
        return host.substr(1);
    }
    auto colon = host.find(':');
    if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos)
        return host.substr(0, colon);
    return host;
}

bool readBody(httpserver::Request& req, size_t limit, std::string& out, bool& tooLarge) {
    tooLarge = false;
    if (req.content_length && *req.content_length > limit) {
        tooLarge = true;
        return false;
    }
    if (req.content_length) out.reserve(*req.content_length);
    char buf[16384];
    while (true) {
        size_t n = req.body->Read(buf, sizeof buf);
        if (n == 0) break;
        out.append(buf, n);
        if (out.size() > limit) {
            tooLarge = true;
            return false;
        }
    }
    return !req.body->failed();
}

// writeEvents sends |responses| as one "message" event each. A data line may
// not hold a line break, so any in the payload start a new data line.
void writeEvents(httpserver::ResponseWriter& w, const std::vector<std::string>& responses) {
    auto& h = w.headers();
    h.Set("Content-Type", "text/event-stream");
    h.Set("Cache-Control", "no-cache");
    w.WriteHeader(200);
    std::string out;
    for (const auto& r : responses) {
        out += "event: message\n";
        size_t start = 0;
        while (true) {
            auto nl = r.find('\n', start);
            std::string_view line = std::string_view(r).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            out += "data: ";
            out += line;
            out += '\n';
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        out += '\n';
    }
    // The reply is complete here: leaving it unflushed lets the HTTP layer
    // send head and events in one write with a declared length.
    w.Write(out);
}

void accepted(httpserver::ResponseWriter& w) { w.WriteHeader(202); }

void serve(const ServerLookup& getServer, const StreamableOptions& opts, httpserver::Request& req,
           httpserver::ResponseWriter& w) {
    // A page in a browser may reach a loopback server under a name that
    // resolves there (DNS rebinding); such requests carry a foreign Host.
    if (opts.dnsRebindingProtection) {
        std::string_view local = req.local_addr;
        if (local.size() >= 2 && local.front() == '[' && local.back() == ']') local = local.substr(1, local.size() - 2);
        if (isLoopbackIp(local) && !IsLoopbackHost(req.host))
            return httpError(w, 403, "Forbidden: invalid Host header " + common::Quote(req.host));
    }
    if (req.method != "POST") {
        w.headers().Set("Allow", "POST");
        return httpError(w, 405, "Method Not Allowed");
    }
    if (!acceptsBoth(req.headers))
        return httpError(w, 400, "Accept must contain both 'application/json' and 'text/event-stream'");
    if (mediaType(req.headers.Get("Content-Type")) != "application/json")
        return httpError(w, 415, "Content-Type must be 'application/json'");

    std::string version = req.headers.Get(kProtocolVersionHeader);
    if (version.empty()) {
        version = kAssumedProtocolVersion;
    } else if (!IsSupportedProtocolVersion(version)) {
        std::string supported;
        for (auto v : kProtocolVersions) {
            if (!supported.empty()) supported += ", ";
            supported += v;
        }
        return httpError(w, 400, "Bad Request: Unsupported protocol version (supported versions: " + supported + ")");
    }

    std::string body;
    bool tooLarge = false;
    if (!readBody(req, opts.maxBodyBytes, body, tooLarge)) {
        if (tooLarge)
            return httpError(w, 413, "request body exceeds " + std::to_string(opts.maxBodyBytes) + " bytes");
        return httpError(w, 400, "failed to read body");
    }

    const auto noBatches = [&] {
        return jsonError(w, {jsonrpc::kInvalidRequest,
                             "invalid request: batches are not allowed in protocol version " + version});
    };
    // The limits are counted while the tree is built, which stops at the
    // first one broken: a tree for a body beyond them is itself the cost
    // they guard against.
    auto parsed = jsonrpc::ParseBounded(body, opts.limits);
    switch (parsed.exceeded) {
        case jsonrpc::Exceeded::None: break;
        case jsonrpc::Exceeded::Depth:
            return jsonError(w, {jsonrpc::kParseError, "Parse error: JSON nested deeper than " +
                                                           std::to_string(opts.limits.maxDepth) + " levels"});
        case jsonrpc::Exceeded::Values:
            return jsonError(w, {jsonrpc::kInvalidRequest, "invalid request: more than " +
                                                               std::to_string(opts.limits.maxValues) +
                                                               " JSON values in one body"});
        case jsonrpc::Exceeded::Messages:
            if (version >= kFirstVersionWithoutBatches) return noBatches();
            return jsonError(w, {jsonrpc::kInvalidRequest, "invalid request: more than " +
                                                               std::to_string(opts.limits.maxMessages) +
                                                               " messages in one batch"});
    }

    if (!parsed.value)
        return jsonError(w, {jsonrpc::kParseError, "Parse error: " + parsed.value.error().message()});
    std::string().swap(body);

    std::vector<nlohmann::json> items;
    if (parsed.value->is_array()) {
        if (version >= kFirstVersionWithoutBatches) return noBatches();
        if (parsed.value->empty()) return jsonError(w, {jsonrpc::kInvalidRequest, "invalid request: empty batch"});
        items.reserve(parsed.value->size());
        for (auto& item : *parsed.value) items.push_back(std::move(item));
    } else {
        items.push_back(std::move(*parsed.value));
    }

    // Read every message first: a fault that cannot be addressed to an id
    // refuses the whole POST before anything runs.
    std::vector<jsonrpc::Decoded> decoded;
    decoded.reserve(items.size());
    for (auto& item : items) {
        decoded.push_back(jsonrpc::Decode(std::move(item)));
        const auto& d = decoded.back();
        if (!d.message && !d.id) return jsonError(w, d.error);
    }

    const Server* server = getServer(req);
    std::vector<std::string> responses;
    for (auto& d : decoded) {
        if (!d.message) {
            responses.push_back(jsonrpc::EncodeError(d.id, d.error));
            continue;
        }
        if (!server) {
            if (d.message->kind == jsonrpc::Message::Kind::Request)
                responses.push_back(
                    jsonrpc::EncodeError(d.message->id, {jsonrpc::kInternalError, "no server for this request"}));
            continue;
        }
        if (auto r = server->Handle(std::move(*d.message), &req.headers)) responses.push_back(std::move(*r));
    }
    if (responses.empty()) return accepted(w);
    writeEvents(w, responses);
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
    std::string_view h = hostWithoutPort(host);
    return h == "localhost" || isLoopbackIp(h);
}

httpserver::Handler NewStreamableHandler(ServerLookup getServer, StreamableOptions opts) {
    return [getServer = std::move(getServer), opts](httpserver::Request& req, httpserver::ResponseWriter& w) {
        serve(getServer, opts, req, w);
    };
}

}  // namespace mcp

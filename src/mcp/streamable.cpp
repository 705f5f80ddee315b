#include "mcp/streamable.hpp"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/for_common/http_client.hpp"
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

enum class BodyFault { None, TooLarge, Busy, Failed };

// readBody reads the body into |out| within |limit|, holding its size in the
// server's memory budget through |hold|.
BodyFault readBody(httpserver::Request& req, size_t limit, std::string& out, httpserver::BodyHold& hold) {
    if (req.content_length && *req.content_length > limit) return BodyFault::TooLarge;
    if (req.content_length) {
        // A declared length is held in full before any of it is read.
        if (!hold.GrowTo(*req.content_length)) return BodyFault::Busy;
        out.reserve(*req.content_length);
    }
    char buf[16384];
    while (true) {
        size_t n = req.body->Read(buf, sizeof buf);
        if (n == 0) break;
        // An undeclared length is held as it grows, in steps.
        if (out.size() + n > out.capacity() && !hold.GrowTo(std::max(out.size() + n, 2 * out.capacity())))
            return BodyFault::Busy;
        out.append(buf, n);
        if (out.size() > limit) return BodyFault::TooLarge;
    }
    return req.body->failed() ? BodyFault::Failed : BodyFault::None;
}

// EventWriter sends the replies as one "message" event each, as they are
// ready. A data line may not hold a line break, so any in a payload start a
// new data line; JSON as this server writes it has none, and is sent as it
// is. A lone reply goes out whole with its length; a batch's replies stream.
class EventWriter {
public:
    EventWriter(httpserver::ResponseWriter& w, bool single) : w_(w), single_(single) {}

    // Begin returns the buffer to render the next reply into.
    std::string& Begin() {
        event_.assign(kHead);
        return event_;
    }

    // Commit sends the reply rendered since Begin.
    void Commit() {
        if (std::string_view(event_).substr(kHead.size()).find('\n') != std::string_view::npos) split();
        event_ += "\n\n";
        if (!started_) {
            started_ = true;
            auto& h = w_.headers();
            h.Set("Content-Type", "text/event-stream");
            h.Set("Cache-Control", "no-cache");
            if (single_) h.Set("Content-Length", std::to_string(event_.size()));
            w_.WriteHeader(200);
        }
        w_.Write(event_);
        std::string().swap(event_);
    }

    bool started() const { return started_; }

private:
    static constexpr std::string_view kHead = "event: message\ndata: ";

    void split() {
        const std::string r = event_.substr(kHead.size());
        event_.assign("event: message\n");
        size_t start = 0;
        while (true) {
            auto nl = r.find('\n', start);
            std::string_view line =
                std::string_view(r).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            event_ += "data: ";
            event_ += line;
            if (nl == std::string::npos) break;
            event_ += '\n';
            start = nl + 1;
        }
    }

    httpserver::ResponseWriter& w_;
    bool single_;
    bool started_ = false;
    std::string event_;
};

void accepted(httpserver::ResponseWriter& w) { w.WriteHeader(202); }

jsonrpc::Error batchTooLarge(size_t limit) {
    return {jsonrpc::kInternalError, "batch answers exceed " + std::to_string(limit) +
                                         " bytes; send the remaining calls on their own"};
}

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
    // Held until the body is freed below.
    std::optional<httpserver::BodyHold> hold(std::in_place, req.body_budget);
    switch (readBody(req, opts.maxBodyBytes, body, *hold)) {
        case BodyFault::None: break;
        case BodyFault::TooLarge:
            return httpError(w, 413, "request body exceeds " + std::to_string(opts.maxBodyBytes) + " bytes");
        case BodyFault::Busy:
            w.headers().Set("Retry-After", "1");
            return httpError(w, 503, "server busy: request bodies in memory have reached " +
                                         std::to_string(req.body_budget ? req.body_budget->limit() : 0) +
                                         " bytes; retry later");
        case BodyFault::Failed: return httpError(w, 400, "failed to read body");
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
    hold.reset();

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
    EventWriter events(w, decoded.size() == 1);
    size_t answered = 0;  // bytes of the batch's replies so far
    for (auto& d : decoded) {
        // A caller that is gone waits for nothing more.
        if (req.cancel && req.cancel->cancelled()) return;
        std::string& out = events.Begin();
        const size_t head = out.size();
        if (!d.message) {
            out += jsonrpc::EncodeError(d.id, d.error);
        } else if (!server) {
            if (d.message->kind != jsonrpc::Message::Kind::Request) continue;
            out += jsonrpc::EncodeError(d.message->id, {jsonrpc::kInternalError, "no server for this request"});
        } else if (opts.maxBatchAnswerBytes > 0 && answered > opts.maxBatchAnswerBytes) {
            if (d.message->kind != jsonrpc::Message::Kind::Request) continue;
            out += jsonrpc::EncodeError(d.message->id, batchTooLarge(opts.maxBatchAnswerBytes));
        } else {
            const std::optional<jsonrpc::Id> id = d.message->id;
            if (!server->HandleInto(out, std::move(*d.message), &req.headers, req.cancel)) continue;
            answered += out.size() - head;
            if (decoded.size() > 1 && opts.maxBatchAnswerBytes > 0 && answered > opts.maxBatchAnswerBytes) {
                // The reply that passed the bound is not sent either.
                out.resize(head);
                out += jsonrpc::EncodeError(id, batchTooLarge(opts.maxBatchAnswerBytes));
                out.shrink_to_fit();
            }
        }
        events.Commit();
    }
    if (!events.started()) return accepted(w);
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

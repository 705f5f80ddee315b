#include "rest/handler.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/env.hpp"
#include "common/for_common/http_client.hpp"
#include "common/platform.hpp"
#include "rest/access_token.hpp"
#include "util/random.hpp"

namespace rest {

namespace {

// Hop-by-hop fields belong to one connection and are never passed on.
bool isHopByHop(std::string_view name) {
    static constexpr std::string_view fields[] = {"Connection", "Keep-Alive", "Proxy-Connection",
                                                  "TE",         "Trailer",    "Transfer-Encoding",
                                                  "Upgrade"};
    for (auto f : fields)
        if (common::Headers::NameEquals(name, f)) return true;
    return false;
}

// The caller's own host, length and expectation do not apply to the backend
// request, which the backend client frames itself.
bool isDroppedRequestField(std::string_view name) {
    return isHopByHop(name) || common::Headers::NameEquals(name, "Host") ||
           common::Headers::NameEquals(name, "Content-Length") ||
           common::Headers::NameEquals(name, "Expect");
}

void writeFailure(httpserver::ResponseWriter& w, int status, std::string_view detail) {
    httpserver::WriteText(w, status, createJsonResponse("E699", "REQUEST_FAILURE", detail) + "\n");
}

// SpoolFile is the temporary copy of an upload. The file has no name (or
// none once the system deletes it on close), so nothing is left behind
// however the forward ends, a stop that cuts it off or the process ending
// included.
class SpoolFile {
public:
    ~SpoolFile() {
        if (file_) std::fclose(file_);
    }

    common::Error Create() {
        std::error_code ec;
        auto dir = std::filesystem::temp_directory_path(ec);
        if (ec) return common::Error::New(ec.message());
        // A fresh random name where one is needed; creation fails rather than reuse a file.
        unsigned char raw[8];
        if (auto err = util::FillRandom(raw, sizeof raw)) return err;
        name_ = "norvak-relay-";
        for (unsigned char b : raw) name_ += fmt::format("{:02x}", b);
        auto f = platform::CreateUnnamedFile(dir, name_);
        if (!f.ok()) return f.error();
        file_ = *f;
        return {};
    }

    common::Error Write(const char* data, size_t n) {
        if (std::fwrite(data, 1, n, file_) != n) return common::Errorf("{}: {}", name_, std::strerror(errno));
        return {};
    }

    // Body hands the written file over as the request body.
    std::shared_ptr<for_common::BodySource> Body() {
        std::FILE* f = file_;
        file_ = nullptr;
        return for_common::FileBody(f, name_);
    }

private:
    std::string name_;
    std::FILE* file_ = nullptr;
};

void writeTooLarge(httpserver::ResponseWriter& w, int64_t limit) {
    writeFailure(w, 413, fmt::format("アップロードのサイズが上限({}バイト)を超えています。", limit));
}

// relaySink copies the backend's final answer to the caller as it arrives.
class relaySink : public for_common::ResponseSink {
public:
    explicit relaySink(httpserver::ResponseWriter& w) : w_(w) {}

    void OnHead(int status, const std::string&, const common::Headers& headers) override {
        copyHead(status, headers);
    }

    bool OnData(const char* data, size_t n) override {
        // A caller that went away stops the transfer; nothing else to do.
        return w_.Write(std::string_view(data, n));
    }

    // copyHead puts the backend's headers over the answer's and sends the status.
    void copyHead(int status, const common::Headers& headers) {
        headWritten_ = true;
        auto& out = w_.headers();
        for (const auto& [name, value] : headers.fields())
            if (!isHopByHop(name)) out.Del(name);
        for (const auto& [name, value] : headers.fields())
            if (!isHopByHop(name)) out.Add(name, value);
        w_.WriteHeader(status);
    }

    bool headWritten() const { return headWritten_; }

private:
    httpserver::ResponseWriter& w_;
    bool headWritten_ = false;
};

void relay(const util::Backend& backend, TicketStore& tickets, const RelaySettings& settings, const std::string& method,
           const std::string& apiPath, httpserver::Request& r, httpserver::ResponseWriter& w) {
    if (r.method != method) {
        writeFailure(w, 405, fmt::format("HTTPメソッドが不正です: {}", r.method));
        return;
    }
    const std::string ticket = r.headers.Get(TicketHeader);
    if (ticket.empty()) {
        writeFailure(w, 400, fmt::format("リクエストヘッダに一時チケットがありません({})。", TicketHeader));
        return;
    }
    // A text that is no ticket is not looked up at all.
    TicketLookup lookup = IsTicket(ticket) ? tickets.GetAccessToken(ticket) : TicketLookup{};
    if (!lookup.found) {
        writeFailure(w, 401, fmt::format("リクエストヘッダ {} の一時チケットが無効です。", TicketHeader));
        return;
    }
    const std::string& baseUrl = backend.baseUrl();
    if (baseUrl.empty()) {
        writeFailure(w, 500, "環境変数 NORVAK_BASEURL に Norvak のベースURLを設定してください。");
        return;
    }
    auto target = backend.ReplacedUrl(apiPath);
    if (!target) {
        writeFailure(w, 500, fmt::format("Norvak のベースURLが不正です({}): {}", baseUrl, target.error().message()));
        return;
    }

    auto creationFailed = [&](const common::Error& err) {
        writeFailure(w, 500, fmt::format("Norvak の外部連携APIへのリクエストの作成に失敗 ({}): {}",
                                         apiPath, err.message()));
    };

    // An upload declared too large is refused before any of it is read.
    const int64_t limit = settings.maxUploadBytes;
    if (limit > 0 && r.content_length && *r.content_length > static_cast<uint64_t>(limit)) {
        writeTooLarge(w, limit);
        return;
    }

    // Spool the upload so that every attempt of the backend client can send
    // the whole body, without holding it in memory.
    SpoolFile spool;
    if (auto err = spool.Create()) {
        creationFailed(err);
        return;
    }
    std::vector<char> buf(64 * 1024);
    uint64_t total = 0;
    for (;;) {
        size_t n = r.body->Read(buf.data(), buf.size());
        if (n == 0) break;
        total += n;
        if (limit > 0 && total > static_cast<uint64_t>(limit)) {
            writeTooLarge(w, limit);
            return;
        }
        if (auto err = spool.Write(buf.data(), n)) {
            creationFailed(err);
            return;
        }
    }
    if (r.body->failed()) {
        // The upload broke off; forwarding a truncated body would be worse.
        writeFailure(w, 502, fmt::format("Norvak の外部連携APIへのリクエストの送信に失敗 ({}): {}",
                                         apiPath, "リクエストボディの受信に失敗しました。"));
        return;
    }

    for_common::ClientRequest out;
    out.method = "POST";
    out.url = *target;
    for (const auto& [name, value] : r.headers.fields())
        if (!isDroppedRequestField(name)) out.headers.Add(name, value);
    out.headers.Del(TicketHeader);
    out.headers.Del("Cookie");
    out.cancel = r.cancel;  // a caller that is gone ends the forward
    out.body = spool.Body();
    if (auto err = out.body->error()) {
        creationFailed(err);
        return;
    }

    relaySink sink(w);
    auto res = backend.Send(out, lookup.accessToken, &sink);  // Origin and the token go on here
    if (sink.headWritten()) return;  // copy errors after the head are ignored
    if (!res.ok()) {
        writeFailure(w, 502, fmt::format("Norvak の外部連携APIへのリクエストの送信に失敗 ({}): {}",
                                         apiPath, res.error().message()));
        return;
    }
    // A sender that buffered the answer instead of streaming it.
    sink.copyHead(res->status, res->headers);
    if (!res->body.empty()) w.Write(res->body);
}

}  // namespace

common::Result<RelaySettings> LoadRelaySettings() {
    auto limit = env::GetInt64Env("RELAY_MAX_UPLOAD_BYTES", 0);
    if (limit.err)
        return common::WrapErrorf(limit.err, "環境変数RELAY_MAX_UPLOAD_BYTESの値が不正です: {}", limit.err.message());
    return RelaySettings{limit.value > 0 ? limit.value : 0};
}

std::string createJsonResponse(std::string_view code, std::string_view message,
                               std::string_view detail) {
    std::string escaped;
    escaped.reserve(detail.size());
    for (char c : detail) {
        if (c == '\\' || c == '"') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return fmt::format(R"({{"code":"{}","message":"{}","detailMessage":"{}"}})", code, message,
                       escaped);
}

httpserver::Handler CreateHandler(util::BackendPtr backend, TicketStorePtr tickets, RelaySettings settings,
                                  std::string method, std::string apiPath) {
    return [backend = std::move(backend), tickets = std::move(tickets), settings, method = std::move(method),
            apiPath = std::move(apiPath)](httpserver::Request& r, httpserver::ResponseWriter& w) {
        relay(*backend, *tickets, settings, method, apiPath, r, w);
    };
}

}  // namespace rest

#include "common/for_common/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string_view>
#include <thread>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/env.hpp"
#include "common/fiber.hpp"
#include "common/text.hpp"

namespace for_common {

const common::Error ContextCanceledError = common::Error::New("context canceled");

// ---------------------------------------------------------------- bodies

namespace {

class StringSource final : public BodySource {
public:
    explicit StringSource(std::string data) : data_(std::move(data)) {}
    size_t Read(char* buf, size_t n) override {
        const size_t k = std::min(n, data_.size() - pos_);
        std::memcpy(buf, data_.data() + pos_, k);
        pos_ += k;
        return k;
    }
    common::Error Rewind() override {
        pos_ = 0;
        return {};
    }
    bool Replayable() const override { return true; }
    std::optional<uint64_t> Size() const override { return data_.size(); }
    const std::string& data() const { return data_; }

private:
    std::string data_;
    size_t pos_ = 0;
};

// Small in-memory bodies go out in the same write as the request head.
constexpr size_t kInlineBodyLimit = 64 * 1024;

class FileSource final : public BodySource {
public:
    explicit FileSource(std::string path) : path_(std::move(path)) {
        file_ = std::fopen(path_.c_str(), "rb");
        if (!file_) {
            err_ = common::Errorf("open {}: {}", path_, std::strerror(errno));
            return;
        }
        std::error_code ec;
        if (std::filesystem::is_regular_file(path_, ec)) {
            const auto n = std::filesystem::file_size(path_, ec);
            if (!ec) size_ = static_cast<uint64_t>(n);
        }
    }
    // Over an open file, owned from now on, read from its start.
    FileSource(std::FILE* file, std::string label) : path_(std::move(label)), file_(file) {
        if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_END) != 0) {
            err_ = common::Errorf("{}: {}", path_, std::strerror(errno));
            return;
        }
        const long end = std::ftell(file_);
        if (end >= 0) size_ = static_cast<uint64_t>(end);
        if (std::fseek(file_, 0, SEEK_SET) != 0) err_ = common::Errorf("seek {}: {}", path_, std::strerror(errno));
    }
    ~FileSource() override {
        if (file_) std::fclose(file_);
    }
    size_t Read(char* buf, size_t n) override {
        if (!file_ || err_) return 0;
        const size_t k = std::fread(buf, 1, n, file_);
        if (k == 0 && std::ferror(file_)) err_ = common::Errorf("read {}: {}", path_, std::strerror(errno));
        return k;
    }
    common::Error error() const override { return err_; }
    common::Error Rewind() override {
        if (!file_) return err_;
        if (std::fseek(file_, 0, SEEK_SET) != 0) return common::Errorf("seek {}: {}", path_, std::strerror(errno));
        std::clearerr(file_);
        err_ = {};
        return {};
    }
    bool Replayable() const override { return file_ != nullptr; }
    std::optional<uint64_t> Size() const override { return size_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    common::Error err_;
    std::optional<uint64_t> size_;
};

}  // namespace

std::shared_ptr<BodySource> StringBody(std::string data) { return std::make_shared<StringSource>(std::move(data)); }

std::shared_ptr<BodySource> FileBody(std::string path) { return std::make_shared<FileSource>(std::move(path)); }

std::shared_ptr<BodySource> FileBody(std::FILE* file, std::string label) {
    return std::make_shared<FileSource>(file, std::move(label));
}

// ---------------------------------------------------------------- cancel

namespace {
// How soon a cancelled request notices while it waits in a coroutine.
constexpr auto kCancelPollStep = std::chrono::milliseconds(100);
}  // namespace

void CancelSignal::Cancel() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        cancelled_ = true;
    }
    cv_.notify_all();
}

bool CancelSignal::cancelled() const {
    std::lock_guard<std::mutex> lock(mu_);
    return cancelled_;
}

bool CancelSignal::WaitFor(std::chrono::milliseconds d) {
    if (fiber::Active()) {
        // A coroutine cannot block on the condition: look in small steps.
        const auto until = fiber::Clock::now() + d;
        for (;;) {
            if (cancelled()) return false;
            const auto now = fiber::Clock::now();
            if (now >= until) return true;
            fiber::Sleep(std::min<fiber::Clock::duration>(until - now, kCancelPollStep));
        }
    }
    std::unique_lock<std::mutex> lock(mu_);
    return !cv_.wait_for(lock, d, [this] { return cancelled_; });
}

// ---------------------------------------------------------------- client

namespace {

constexpr int kMaxRedirects = 10;

std::string_view reasonPhrase(int code) {
    switch (code) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Request Entity Too Large";
        case 414: return "Request URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Requested Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

// statusText is "<code> <reason>", with the standard reason phrase when the
// code has one and the server's own otherwise.
std::string statusText(int code, std::string_view serverReason) {
    std::string s = std::to_string(code);
    std::string_view reason = reasonPhrase(code);
    if (reason.empty()) reason = serverReason;
    if (!reason.empty()) {
        s += ' ';
        s += reason;
    }
    return s;
}

bool retryable(int status) {
    switch (status) {
        case 408: case 429: case 500: case 502: case 503: case 504: return true;
        default: return false;
    }
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// URL pieces, parsed with libcurl's own parser so they agree with what it sends to.
struct UrlParts {
    std::string scheme, host, port;
    bool ok = false;
};

UrlParts parseUrl(const std::string& url) {
    UrlParts p;
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u) return p;
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* v = nullptr;
        if (curl_url_get(u.get(), CURLUPART_SCHEME, &v, 0) == CURLUE_OK) { p.scheme = common::ToLowerAscii(v); curl_free(v); }
        if (curl_url_get(u.get(), CURLUPART_HOST, &v, 0) == CURLUE_OK) { p.host = common::ToLowerAscii(v); curl_free(v); }
        if (curl_url_get(u.get(), CURLUPART_PORT, &v, CURLU_DEFAULT_PORT) == CURLUE_OK) { p.port = v; curl_free(v); }
        p.ok = !p.host.empty();
    }
    return p;
}

// poolKey names the idle connections that can serve |url|. It depends on
// the URL's scheme and authority only, so the answer is kept per origin
// text: every call would otherwise parse its whole URL once more.
std::string poolKey(const std::string& url) {
    const size_t sep = url.find("://");
    const size_t end = sep == std::string::npos ? std::string::npos : url.find_first_of("/?#", sep + 3);
    const std::string origin = url.substr(0, end);
    // Shared, not per thread: objects in thread storage are destroyed after
    // that storage is gone on some C runtimes (MinGW's).
    static std::mutex mu;
    static auto* known = new std::unordered_map<std::string, std::string>();  // lives as long as the process
    {
        std::lock_guard lk(mu);
        if (auto it = known->find(origin); it != known->end()) return it->second;
    }
    const UrlParts p = parseUrl(url);
    std::string key = p.scheme + "://" + p.host + ":" + p.port;
    std::lock_guard lk(mu);
    if (known->size() >= 64) known->clear();  // backends are few; stay small whatever comes
    known->emplace(origin, key);
    return key;
}

// sameDomainOrSub reports whether |dest| is |origin| or a sub-domain of it;
// credentials follow a redirect only then.
bool sameDomainOrSub(const std::string& dest, const std::string& origin) {
    if (dest == origin) return true;
    if (origin.empty() || origin.find(':') != std::string::npos || origin.front() == '[') return false;
    return dest.size() > origin.size() && dest.compare(dest.size() - origin.size(), origin.size(), origin) == 0 &&
           dest[dest.size() - origin.size() - 1] == '.';
}

bool webScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// The schemes the client speaks, on the first request and on every redirect.
constexpr const char* kProtocols = "http,https";

// At most this many interim (1xx) answers before the real one.
constexpr int kMaxInterimAnswers = 5;

// methodLabel is the method as it appears in transport error texts: "Post", "Get".
std::string methodLabel(const std::string& method) {
    std::string m = common::ToLowerAscii(method.empty() ? "GET" : method);
    if (!m.empty() && m[0] >= 'a' && m[0] <= 'z') m[0] = static_cast<char>(m[0] - 32);
    return m;
}

}  // namespace

bool CredentialsFollowRedirect(const std::string& firstUrl, const std::string& nextUrl) {
    const UrlParts first = parseUrl(firstUrl);
    const UrlParts next = parseUrl(nextUrl);
    if (!first.ok || !next.ok) return false;
    // A token sent over TLS never goes out again in clear text.
    if (first.scheme == "https" && next.scheme != "https") return false;
    return sameDomainOrSub(next.host, first.host);
}

namespace {

// Handle owns a transfer handle with the multi handle that drives it;
// dropping it closes the connection it keeps. The connection a transfer used
// stays in the multi handle's cache, ready for the next transfer on the same
// handle.
class Handle {
public:
    Handle() = default;
    Handle(Handle&& o) noexcept : easy_(std::exchange(o.easy_, nullptr)), multi_(std::exchange(o.multi_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            easy_ = std::exchange(o.easy_, nullptr);
            multi_ = std::exchange(o.multi_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    // Create is empty when libcurl cannot make one.
    static Handle Create() {
        Handle h;
        h.easy_ = curl_easy_init();
        h.multi_ = curl_multi_init();
        if (!h || curl_multi_setopt(h.multi_, CURLMOPT_MAXCONNECTS, 1L) != CURLM_OK) return {};
        return h;
    }

    explicit operator bool() const { return easy_ && multi_; }
    CURL* easy() const { return easy_; }
    CURLM* multi() const { return multi_; }

private:
    void reset() {
        if (multi_) curl_multi_cleanup(multi_);
        if (easy_) curl_easy_cleanup(easy_);
        easy_ = nullptr;
        multi_ = nullptr;
    }

    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
};

// Client owns the easy handles that keep idle connections. Each handle holds
// at most one connection, so capping the idle handles per host caps the idle
// connections per host.
// Under load, calls that arrive together start together and their answers
// come back together: a handle over the cap that is freed in a coroutine is
// parked for a few turns of the loop, and a call starting meanwhile takes it
// instead of opening a connection (a call that finds none lets the turn's
// answers run first); what is left then is closed. Without this most calls
// would open a connection only for the one before to close it a moment later.
class Client : public std::enable_shared_from_this<Client> {
public:
    Client(int64_t timeoutSec, int64_t maxIdlePerHost) : timeout_sec_(timeoutSec), max_idle_per_host_(maxIdlePerHost) {}
    ~Client() { closeIdle(); }

    int64_t timeoutSec() const { return timeout_sec_; }

    Handle acquire(const std::string& key) {
        for (bool passed = false;; passed = true) {
            std::unique_lock<std::mutex> lock(mu_);
            // A parked handle first, so that the kept ones stay kept.
            for (auto it = parked_.rbegin(); it != parked_.rend(); ++it) {
                if (it->first != key) continue;
                Handle h = std::move(it->second);
                parked_.erase(std::next(it).base());
                return h;
            }
            auto it = idle_.find(key);
            if (it != idle_.end() && !it->second.empty()) {
                Handle h = std::move(it->second.back());
                it->second.pop_back();
                return h;
            }
            // Answers ready in this turn may free a connection: look again
            // after them before opening one.
            if (passed || !fiber::Active()) break;
            lock.unlock();
            fiber::Pass();
        }
        return Handle::Create();
    }

    // release takes |h| back; what it does not keep is closed on return,
    // outside the lock.
    void release(const std::string& key, Handle h) {
        bool sweep = false;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!closed_) {
                if (keep(key, h)) return;
                if (max_idle_per_host_ > 0 && fiber::Active() && parked_.size() < kMaxParked) {
                    parked_.emplace_back(key, std::move(h));
                    sweep = !sweep_due_;
                    sweep_due_ = true;
                }
            }
        }
        if (sweep) fiber::Later([self = shared_from_this()] { self->sweepParked(); }, kParkTurns);
    }

    // closeIdle closes the kept and parked connections, outside the lock.
    void closeIdle() {
        std::map<std::string, std::vector<Handle>> idle;
        std::vector<std::pair<std::string, Handle>> parked;
        std::lock_guard<std::mutex> lock(mu_);
        closed_ = true;
        idle.swap(idle_);
        parked.swap(parked_);
    }

private:
    // Parked handles fill the places that calls of the turn have freed; the
    // rest are closed.
    void sweepParked() {
        std::vector<std::pair<std::string, Handle>> parked;  // closed on return, outside the lock
        std::lock_guard<std::mutex> lock(mu_);
        sweep_due_ = false;
        parked.swap(parked_);
        if (closed_) return;
        std::erase_if(parked, [this](auto& p) { return keep(p.first, p.second); });
    }

    // keep moves |h| to the kept handles of |key| when the cap leaves room;
    // the caller holds the lock.
    bool keep(const std::string& key, Handle& h) {
        auto& list = idle_[key];
        if (static_cast<int64_t>(list.size()) >= max_idle_per_host_) return false;
        list.push_back(std::move(h));
        return true;
    }

    // Bounds what one turn can park: more calls than this at once are rare,
    // and each parked handle holds a connection.
    static constexpr size_t kMaxParked = 256;
    // How many times the loop goes round before parked handles are closed.
    // Under load a turn runs the work of many calls (well under a millisecond
    // to a millisecond), and an answer and the next call seldom fall into the
    // same one; eight turns keep a few milliseconds' worth there. On a loop
    // with nothing else to do the turns pass at once.
    static constexpr int kParkTurns = 8;

    const int64_t timeout_sec_;
    const int64_t max_idle_per_host_;
    std::mutex mu_;
    bool closed_ = false;
    bool sweep_due_ = false;
    std::map<std::string, std::vector<Handle>> idle_;
    std::vector<std::pair<std::string, Handle>> parked_;
};

std::mutex g_client_mu;
std::shared_ptr<Client> g_client;

std::shared_ptr<Client> currentClient() {
    std::lock_guard<std::mutex> lock(g_client_mu);
    return g_client;
}

// What to do with an answer's body once its head is known.
enum class Disposition { Deliver, Discard };

// Transfer is the state of one HTTP exchange (one hop of one attempt).
struct Transfer {
    // Set before the exchange.
    BodySource* body = nullptr;
    const CancelSignal* cancel = nullptr;
    std::function<Disposition(int status, const common::Headers& headers)> decide;
    ResponseSink* sink = nullptr;
    bool decoded_gzip = false;

    // Filled as the answer arrives.
    int status = 0;
    std::string reason;
    common::Headers headers;
    bool head_complete = false;
    Disposition disposition = Disposition::Discard;
    std::string body_buf;
    bool sink_stopped = false;
    bool body_failed = false;
    bool cancelled = false;
    int interim = 0;          // 1xx heads seen
    std::string malformed;    // why the answer is not one this client takes
    bool may_resend = false;  // the method is safe to send twice
    int sends = 0;            // times libcurl began sending this request
    bool resend_refused = false;
};

size_t onHeader(char* data, size_t size, size_t nitems, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    const size_t n = size * nitems;
    if (t->head_complete) return n;  // trailers
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        // A new status line starts a new head (after an interim 1xx answer).
        t->headers = common::Headers();
        t->status = 0;
        t->reason.clear();
        const size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            int code = 0;
            size_t i = sp + 1;
            for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) code = code * 10 + (line[i] - '0');
            t->status = code;
            t->reason = std::string(common::TrimSpace(line.substr(i)));
        }
        return n;
    }
    if (line.empty()) {
        if (t->status >= 100 && t->status < 200) {
            // Interim answer; the real head follows, unless the peer only ever sends these.
            if (++t->interim > kMaxInterimAnswers) {
                t->malformed = "too many 1xx informational responses";
                return 0;
            }
            return n;
        }
        t->head_complete = true;
        if (t->decoded_gzip && common::EqualFold(t->headers.Get("Content-Encoding"), "gzip")) {
            // The body reaches the caller decoded, so these no longer describe it.
            t->headers.Del("Content-Encoding");
            t->headers.Del("Content-Length");
        }
        t->disposition = t->decide(t->status, t->headers);
        if (t->disposition == Disposition::Deliver && t->sink)
            t->sink->OnHead(t->status, statusText(t->status, t->reason), t->headers);
        return n;
    }
    if (line.front() == ' ' || line.front() == '\t') return n;  // obsolete folding: ignore
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = common::TrimSpace(line.substr(colon + 1));
    t->headers.Add(name, value);
    return n;
}

size_t onWrite(char* data, size_t size, size_t nmemb, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    const size_t n = size * nmemb;
    if (t->disposition == Disposition::Discard) return n;
    if (t->sink) {
        if (!t->sink->OnData(data, n)) {
            t->sink_stopped = true;
            return 0;
        }
        return n;
    }
    t->body_buf.append(data, n);
    return n;
}

size_t onRead(char* buf, size_t size, size_t nitems, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    const size_t n = t->body->Read(buf, size * nitems);
    if (n == 0 && t->body->error()) {
        t->body_failed = true;
        return CURL_READFUNC_ABORT;
    }
    return n;
}

// onPrereq runs before each send of the request. libcurl sends it again on a
// fresh connection when a reused one ends without an answer; the backend may
// have acted on the first send, so only a safe method goes out twice (a POST
// that posts a message or writes an order must not).
int onPrereq(void* userp, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(userp);
    if (++t->sends > 1 && !t->may_resend) {
        t->resend_refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

int onProgress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(userp);
    if (t->cancel && t->cancel->cancelled()) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

// SocketWatch is the set of sockets libcurl wants watched, and for what.
struct SocketWatch {
    std::map<curl_socket_t, int> socks;
};

int onSocket(CURL*, curl_socket_t s, int what, void* userp, void*) {
    auto* w = static_cast<SocketWatch*>(userp);
    if (what == CURL_POLL_REMOVE) w->socks.erase(s);
    else w->socks[s] = what;
    return 0;
}

// perform runs the prepared transfer of |h| to its end. The waits go through
// fiber::Wait: in a coroutine they hold no thread, elsewhere they block.
CURLcode perform(const Handle& h, Transfer& t, std::string& error_text) {
    SocketWatch watch;
    curl_multi_setopt(h.multi(), CURLMOPT_SOCKETFUNCTION, onSocket);
    curl_multi_setopt(h.multi(), CURLMOPT_SOCKETDATA, &watch);
    if (CURLMcode mc = curl_multi_add_handle(h.multi(), h.easy()); mc != CURLM_OK) {
        error_text = curl_multi_strerror(mc);
        return CURLE_FAILED_INIT;
    }
    int running = 0;
    CURLMcode mc = curl_multi_socket_action(h.multi(), CURL_SOCKET_TIMEOUT, 0, &running);
    std::vector<fiber::Interest> want;
    while (mc == CURLM_OK && running > 0) {
        if (t.cancel && t.cancel->cancelled()) {
            t.cancelled = true;
            break;
        }
        long timeout_ms = -1;
        curl_multi_timeout(h.multi(), &timeout_ms);
        if (timeout_ms == 0) {
            mc = curl_multi_socket_action(h.multi(), CURL_SOCKET_TIMEOUT, 0, &running);
            continue;
        }
        want.clear();
        for (const auto& [s, what] : watch.socks) {
            short ev = 0;
            if (what & CURL_POLL_IN) ev |= fiber::kRead;
            if (what & CURL_POLL_OUT) ev |= fiber::kWrite;
            if (ev) want.push_back({static_cast<fiber::Socket>(s), ev, 0});
        }
        auto until = fiber::Clock::time_point::max();
        if (timeout_ms > 0) until = fiber::Clock::now() + std::chrono::milliseconds(timeout_ms);
        // A cancel is noticed within a step; libcurl has nothing to wake it.
        if (t.cancel || want.empty()) until = std::min(until, fiber::Clock::now() + kCancelPollStep);
        if (!fiber::Wait(want, until)) {
            if (timeout_ms > 0 && fiber::Clock::now() >= until)
                mc = curl_multi_socket_action(h.multi(), CURL_SOCKET_TIMEOUT, 0, &running);
            continue;
        }
        for (const auto& w : want) {
            if (!w.ready) continue;
            int ev = 0;
            if (w.ready & fiber::kRead) ev |= CURL_CSELECT_IN;
            if (w.ready & fiber::kWrite) ev |= CURL_CSELECT_OUT;
            mc = curl_multi_socket_action(h.multi(), static_cast<curl_socket_t>(w.fd), ev, &running);
            if (mc != CURLM_OK) break;
        }
    }
    CURLcode rc = CURLE_OK;
    if (mc != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        error_text = curl_multi_strerror(mc);
    } else if (t.cancelled) {
        rc = CURLE_ABORTED_BY_CALLBACK;
    } else {
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(h.multi(), &left))
            if (m->msg == CURLMSG_DONE && m->easy_handle == h.easy()) rc = m->data.result;
    }
    curl_multi_remove_handle(h.multi(), h.easy());
    curl_multi_setopt(h.multi(), CURLMOPT_SOCKETDATA, nullptr);
    return rc;
}

// HeaderList owns the request header lines handed to libcurl; a line that
// cannot be added leaves it not ok, never silently shorter.
class HeaderList {
public:
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl_slist_free_all(head_); }

    void Add(const char* line) {
        if (curl_slist* n = curl_slist_append(head_, line)) head_ = n;
        else ok_ = false;
    }
    bool ok() const { return ok_; }
    curl_slist* get() const { return head_; }

private:
    curl_slist* head_ = nullptr;
    bool ok_ = true;
};

// Hop is one request/answer exchange, redirects not followed.
struct Hop {
    std::string method;
    std::string url;
    const common::Headers* headers;
    bool strip_auth;
    BodySource* body;
    std::optional<uint64_t> size;
    bool send_empty_body;  // POST/PUT/PATCH without body still say Content-Length: 0
};

struct HopResult {
    CURLcode rc = CURLE_OK;
    std::string error_text;
    std::string redirect_url;
};

std::string hopErrorText(CURLcode rc, const char* detail) {
    if (detail && *detail) return detail;
    return curl_easy_strerror(rc);
}

HopResult performHop(Client& client, const Hop& hop, Transfer& t, long timeout_ms) {
    HopResult r;
    const std::string method = hop.method.empty() ? "GET" : hop.method;
    const auto* inline_body = dynamic_cast<const StringSource*>(hop.body);
    if (inline_body && inline_body->data().size() > kInlineBodyLimit) inline_body = nullptr;
    const bool send_inline = inline_body || (!hop.body && hop.send_empty_body);

    HeaderList list;
    bool has_accept = false;
    for (const auto& [name, value] : hop.headers->fields()) {
        if (common::Headers::NameEquals(name, "Content-Length") || common::Headers::NameEquals(name, "Transfer-Encoding") ||
            common::Headers::NameEquals(name, "Expect"))
            continue;
        if (hop.strip_auth && (common::Headers::NameEquals(name, "Authorization") || common::Headers::NameEquals(name, "Cookie") ||
                               common::Headers::NameEquals(name, "Www-Authenticate")))
            continue;
        if (common::Headers::NameEquals(name, "Accept")) has_accept = true;
        // "Name;" is libcurl's way of sending a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        list.Add(line.c_str());
    }
    list.Add("Expect:");
    if (!has_accept) list.Add("Accept:");
    // libcurl labels inline bodies as form data unless told otherwise.
    if (send_inline && !hop.headers->Has("Content-Type")) list.Add("Content-Type:");
    const std::string key = poolKey(hop.url);
    Handle handle = list.ok() ? client.acquire(key) : Handle();
    CURL* h = handle.easy();
    if (!handle) {
        r.rc = CURLE_OUT_OF_MEMORY;
        r.error_text = "cannot create a transfer";
        return r;
    }
    curl_easy_reset(h);
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = 0;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 64L * 1024);
    // Only the per-attempt limit applies; keep libcurl's own connect limit out of the way.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);

    const bool caller_encoding = hop.headers->Has("Accept-Encoding");
    t.decoded_gzip = !caller_encoding;
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, caller_encoding ? nullptr : "gzip");
    if (caller_encoding) curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);

    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

    if (send_inline) {
        // libcurl keeps the pointer, not a copy: it must outlive the transfer.
        static const std::string kNoBody;
        const std::string* data = inline_body ? &inline_body->data() : &kNoBody;
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, data->c_str());
        if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (hop.body || hop.send_empty_body) {
        // Streamed bodies (uploads of any size) move in large pieces.
        curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_off_t size = hop.body ? (hop.size ? static_cast<curl_off_t>(*hop.size) : -1) : 0;
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, size);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(h, CURLOPT_READDATA, &t);
        t.body = hop.body;
        static StringSource empty{""};
        if (!t.body) t.body = &empty;
    } else if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        if (method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    t.may_resend = method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onPrereq);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    if (t.cancel) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    }

    r.rc = perform(handle, t, r.error_text);
    if (r.rc != CURLE_OK && r.error_text.empty()) r.error_text = hopErrorText(r.rc, errbuf);
    if (t.head_complete && isRedirect(t.status)) {
        char* loc = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &loc) == CURLE_OK && loc) r.redirect_url = loc;
    }
    // The handle keeps no pointers into this frame once it is back in the pool.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    client.release(key, std::move(handle));
    return r;
}

struct AttemptResult {
    common::Error err;  // transport failure: no answer
    ClientResponse resp;
    bool delivered = false;  // the answer is the caller's (not drained)
};

// attempt sends |req| once, following redirects, within one time limit.
// |wanted| says, from the status, whether the answer goes to the caller or is drained.
AttemptResult attempt(Client& client, ClientRequest& req, ResponseSink* sink, const std::function<bool(int)>& wanted) {
    AttemptResult out;
    const auto start = std::chrono::steady_clock::now();
    const int64_t limit_sec = client.timeoutSec();

    std::string method = req.method.empty() ? "GET" : req.method;
    std::string url = req.url;
    BodySource* body = req.body.get();
    std::optional<uint64_t> size;
    if (body) {
        size = body->Size();
        if (!size) {
            // A caller that knows the length of a stream says so with Content-Length.
            const std::string cl = req.headers.Get("Content-Length");
            if (!cl.empty()) {
                auto n = env::ParseIntDecimal(cl);
                if (n.ok() && *n >= 0) size = static_cast<uint64_t>(*n);
            }
        }
    }
    auto transportError = [&](const std::string& text) {
        return common::Error::New(methodLabel(method) + " " + common::Quote(url) + ": " + text);
    };

    for (int redirects = 0;; ++redirects) {
        long timeout_ms = 0;
        if (limit_sec > 0) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            const int64_t left = std::min<int64_t>(limit_sec, INT_MAX / 1000) * 1000 - elapsed;
            if (left <= 0) {
                out.err = transportError("timeout exceeded");
                return out;
            }
            timeout_ms = static_cast<long>(left);
        }
        Hop hop{method, url, &req.headers, redirects > 0 && !CredentialsFollowRedirect(req.url, url), body, size,
                !body && (method == "POST" || method == "PUT" || method == "PATCH")};

        // Decide, once the head is in, whether this answer is followed, kept or drained.
        bool follow = false;
        bool too_many = false;
        Transfer t;
        t.cancel = req.cancel.get();
        t.sink = sink;
        t.decide = [&](int status, const common::Headers& headers) {
            if (isRedirect(status) && !headers.Get("Location").empty()) {
                const bool keeps_body = status == 307 || status == 308;
                const bool can_resend = !body || body->Replayable() || (size && *size == 0);
                if (!keeps_body || can_resend) {
                    if (redirects >= kMaxRedirects) too_many = true;
                    follow = true;
                    return Disposition::Discard;
                }
            }
            return wanted(status) ? Disposition::Deliver : Disposition::Discard;
        };

        HopResult hr = performHop(client, hop, t, timeout_ms);

        if (!t.head_complete) {
            // No whole answer head, whatever libcurl made of the bytes: a
            // peer that does not speak HTTP must not look like a resendable answer.
            if (t.cancelled) out.err = ContextCanceledError;
            // A reused connection that ended without an answer, where libcurl
            // would have sent the request again (a streamed body cannot be
            // rewound for that, the others are refused by onPrereq).
            else if (t.resend_refused || hr.rc == CURLE_SEND_FAIL_REWIND) out.err = transportError("Empty reply from server");
            else if (t.body_failed && body && body->error()) out.err = transportError(body->error().message());
            else if (!t.malformed.empty()) out.err = transportError(t.malformed);
            else if (hr.rc != CURLE_OK) out.err = transportError(hr.error_text);
            else out.err = transportError("malformed HTTP response: the connection ended inside the answer head");
            return out;
        }
        if (too_many) {
            out.err = transportError("stopped after 10 redirects");
            return out;
        }
        if (follow && hr.redirect_url.empty()) {
            out.err = transportError("cannot follow redirect to " + common::Quote(t.headers.Get("Location")));
            return out;
        }
        if (follow) {
            const UrlParts next = parseUrl(hr.redirect_url);
            if (!webScheme(next.scheme)) {
                out.err = transportError("redirect to unsupported protocol scheme " + common::Quote(next.scheme));
                return out;
            }
            // A body that fails while it is being drained does not stop the redirect.
            if (t.status == 307 || t.status == 308) {
                if (body) {
                    if (auto e = body->Rewind()) {
                        out.err = transportError(e.message());
                        return out;
                    }
                }
            } else {
                if (method != "GET" && method != "HEAD") method = "GET";
                body = nullptr;
                size.reset();
            }
            url = hr.redirect_url;
            continue;
        }

        out.resp.status = t.status;
        out.resp.status_text = statusText(t.status, t.reason);
        out.resp.headers = std::move(t.headers);
        out.delivered = t.disposition == Disposition::Deliver;
        if (out.delivered && !sink) out.resp.body = std::move(t.body_buf);
        if (hr.rc != CURLE_OK && out.delivered) {
            if (t.cancelled) out.resp.body_error = ContextCanceledError;
            else if (t.sink_stopped) out.resp.body_error = common::Error::New("response body: the receiver stopped reading");
            else out.resp.body_error = common::Error::New("response body: " + hr.error_text);
        }
        return out;
    }
}

// rewindBody prepares the request body for a resend: a fresh copy when the
// body can give one, otherwise whatever it still holds, kept in memory.
common::Error rewindBody(ClientRequest& req) {
    if (!req.body) return {};
    if (req.body->Replayable()) return req.body->Rewind();
    std::string rest;
    char buf[64 * 1024];
    for (;;) {
        const size_t n = req.body->Read(buf, sizeof buf);
        if (n == 0) break;
        rest.append(buf, n);
    }
    if (auto e = req.body->error()) return e;
    req.body = StringBody(std::move(rest));
    req.headers.Del("Content-Length");
    return {};
}

}  // namespace

common::Error SetupHttpClient() {
    std::lock_guard<std::mutex> lock(g_client_mu);
    if (g_client) return {};
    // Certificates are always verified: the process drops this setting before
    // the client is built, and it is still read so that a malformed value fails setup.
    auto ignore_tls = env::GetBoolEnv("IGNORE_BACKEND_TLS_ERROR", false);
    if (ignore_tls.err) return ignore_tls.err;
    auto timeout = env::GetIntEnv("HTTP_CLIENT_TIMEOUT_SEC", 2);
    if (timeout.err) return timeout.err;
    // Deployments that serve many agents at once keep more connections warm.
    auto max_idle = env::GetIntEnv("HTTP_CLIENT_MAX_IDLE_CONNS_PER_HOST", 2);
    if (max_idle.err) return max_idle.err;
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK) return common::Errorf("HTTP client: {}", curl_easy_strerror(init));
    g_client = std::make_shared<Client>(timeout.value > 0 ? timeout.value : 0, std::max<int64_t>(max_idle.value, 0));
    return {};
}

void CloseHttpClient() {
    std::shared_ptr<Client> c;
    {
        std::lock_guard<std::mutex> lock(g_client_mu);
        c.swap(g_client);
    }
    // Requests still in flight hold their own reference; their handles are
    // cleaned up when they come back to the closed pool.
    if (c) c->closeIdle();
}

bool HasHttpClient() { return currentClient() != nullptr; }

common::Result<ClientResponse> SendHttp(ClientRequest& req, int retryMax, ResponseSink* sink) {
    std::shared_ptr<Client> client = currentClient();
    if (!client) return common::Error::New("backend HTTP client is not set up");
    if (req.cancel && req.cancel->cancelled()) return ContextCanceledError;

    for (int i = 0;; ++i) {
        auto wanted = [&](int status) {
            return i >= retryMax || (status >= 200 && status <= 299) || !retryable(status);
        };
        AttemptResult r = attempt(*client, req, sink, wanted);
        if (r.err) return r.err;
        if (r.delivered) return std::move(r.resp);
        // The answer was drained as it arrived; prepare the body and wait.
        if (auto e = rewindBody(req)) return e;
        const int64_t wait_sec = i >= 6 ? 60 : std::min<int64_t>(int64_t{1} << i, 60);
        const auto wait = std::chrono::seconds(wait_sec);
        if (req.cancel) {
            if (!req.cancel->WaitFor(wait)) return ContextCanceledError;
        } else {
            fiber::Sleep(wait);
        }
    }
}

}  // namespace for_common

// One attempt of a backend request over libcurl: the client's DNS and TLS
// session cache, the multi handle each event loop drives its
// transfers with (and its trusted roots and TLS context), the loop of plain threads, the
// libcurl callbacks that fill a transfer, and the redirects of one attempt.
// Everything that holds a libcurl handle is here.
#include "common/for_common/http_loop.hpp"

#include <curl/curl.h>
#ifdef NORVAK_CURL_OPENSSL
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

// libcurl's own calls to SSL_CTX_new are linked to __wrap_SSL_CTX_new below.
extern "C" SSL_CTX* __real_SSL_CTX_new(const SSL_METHOD* method);
#endif

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/env.hpp"
#include "common/fiber.hpp"
#include "common/fiber_asio.hpp"
#include "common/for_common/http_body.hpp"
#include "common/for_common/http_client.hpp"
#include "common/for_common/http_redirect.hpp"
#include "common/platform.hpp"
#include "common/text.hpp"

namespace for_common::detail {

namespace asio = boost::asio;

namespace {

// Small in-memory bodies go out in the same write as the request head.
constexpr size_t kInlineBodyLimit = 64 * 1024;

constexpr int kMaxRedirects = 10;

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

// How long the parsed trusted roots are kept before they are read again.
constexpr long kCaCacheSeconds = 6 * 3600;

// Answers streamed to a receiver wait here, up to this much, while the
// receiver is busy; beyond it the transfer pauses until it catches up.
constexpr size_t kSinkBuffer = 256 * 1024;

// Under load the number of transfers in flight on a loop swings between
// calls; connections that the busiest moment of the last one or two windows
// of this length needed stay open as if still in use, so that a dip does
// not close connections that the next calls would make anew. A loop left
// without transfers for two windows closes what is over the idle limit.
constexpr auto kPeakWindow = std::chrono::milliseconds(50);

// The loop whose multi handle this thread is running, if any: libcurl's new
// TLS connections made meanwhile share that loop's context.
thread_local LoopMulti* acting = nullptr;

// New TLS connections that took their loop's context.
std::atomic<uint64_t> shared_contexts_given{0};

}  // namespace

uint64_t SharedTlsContextsGiven() { return shared_contexts_given.load(std::memory_order_relaxed); }

namespace {

// What to do with an answer's body once its head is known.
enum class Disposition { Deliver, Discard };

struct Link;

// Transfer is the state of one HTTP exchange (one hop of one attempt). The
// caller prepares it and waits; the loop that drives it runs libcurl's
// callbacks, which fill it.
struct Transfer {
    // Set before the exchange.
    CURL* easy = nullptr;
    BodySource* body = nullptr;
    CancelSignal* cancel = nullptr;
    std::function<Disposition(int status, const common::Headers& headers)> decide;
    ResponseSink* sink = nullptr;
    bool decoded_gzip = false;
    int64_t max_response = 0;
    int64_t max_idle = 0;
    LoopMulti* loop = nullptr;
    const Settings* settings = nullptr;
    std::string tls_setup_error;  // why the trusted roots could not be had

    // Filled as the answer arrives.
    int status = 0;
    std::string reason;
    common::Headers headers;
    bool head_complete = false;
    Disposition disposition = Disposition::Discard;
    std::string body_buf;
    bool too_large = false;   // the answer passed max_response
    bool sink_stopped = false;
    bool body_failed = false;
    bool cancelled = false;
    int interim = 0;          // 1xx heads seen
    std::string malformed;    // why the answer is not one this client takes
    bool may_resend = false;  // the method is safe to send twice
    int sends = 0;            // times libcurl began sending this request
    bool resend_refused = false;

    // Between the loop and the caller.
    fiber::Event wake;        // something below changed
    std::mutex mu;
    std::string pending;      // streamed bytes the receiver has not had yet
    bool paused = false;      // the loop paused the transfer until they are taken
    bool done = false;
    CURLcode result = CURLE_OK;
    std::string error_text;
};

// Link names a transfer to its loop from the caller's side, for an abort or
// a resume that may arrive after the transfer has ended (t is null then).
// Only the loop's thread reads or writes t.
struct Link {
    Transfer* t = nullptr;
};

}  // namespace

// LoopMulti is the one libcurl multi handle of an event loop: it drives every
// transfer started on that loop on the loop's own sockets and timer, and its
// connection cache serves them all. A loop is run by one thread, so
// everything here runs there.
class LoopMulti : public asio::execution_context::service {
public:
    static asio::execution_context::id id;

    explicit LoopMulti(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}
    ~LoopMulti() override {
        unregister();
        close();
    }

    // bind gives the loop its executor on first use. Plain threads share one
    // loop and may all come here at once; only a bound loop is registered.
    void bind(const asio::any_io_executor& ex) {
        if (bound_.load(std::memory_order_acquire)) return;  // every call comes here
        std::lock_guard lk(bind_mu_);
        if (ex_) return;
        ex_ = ex;
        timer_.emplace(ex_);
        trim_timer_.emplace(ex_);
        std::lock_guard rk(registryMu());
        registry().insert(this);
        bound_.store(true, std::memory_order_release);
    }
    const asio::any_io_executor& executor() const { return ex_; }

    void start(const std::shared_ptr<Link>& link) {
        Transfer& t = *link->t;
        if (closed_ || (!multi_ && !open())) return finish(link, CURLE_FAILED_INIT, "cannot create a transfer");
        idle_cap_ = t.max_idle;
        if (CURLMcode mc = curl_multi_add_handle(multi_, t.easy); mc != CURLM_OK)
            return finish(link, CURLE_FAILED_INIT, curl_multi_strerror(mc));
        active_[t.easy] = link;
        updateCap();
    }

    // The connections' sockets are opened and closed here, so that a socket
    // is no longer watched when it closes.
    static curl_socket_t onOpen(void* userp, curlsocktype, curl_sockaddr* addr) {
        auto* self = static_cast<LoopMulti*>(userp);
        const curl_socket_t s = ::socket(addr->family, addr->socktype, addr->protocol);
        if (s != CURL_SOCKET_BAD) self->watched_[s].connection = true;
        return s;
    }
    static int onClose(void* userp, curl_socket_t s) {
        auto* self = static_cast<LoopMulti*>(userp);
        self->watched_.erase(s);
        return platform::CloseSocket(s) ? 0 : 1;
    }

    // abort ends the transfer early; the caller has said why in the transfer.
    void abort(const std::shared_ptr<Link>& link) {
        if (link->t) finish(link, CURLE_ABORTED_BY_CALLBACK, "");
    }

    // resume lets a paused transfer go on once its receiver caught up.
    void resume(const std::shared_ptr<Link>& link) {
        if (!link->t || !multi_) return;
        curl_easy_pause(link->t->easy, CURLPAUSE_CONT);
        collect();
    }

    // dropIdle closes the kept connections, at once when no transfer runs.
    void dropIdle() {
        if (active_.empty()) close();
    }

    void shutdown() override {
        unregister();
        closed_ = true;
        // The callers are going away with the loop: nothing more is told.
        for (auto& [easy, link] : active_) {
            curl_multi_remove_handle(multi_, easy);
            link->t = nullptr;
        }
        active_.clear();
        close();
        timer_.reset();
        trim_timer_.reset();
    }

    // Every loop that has a multi handle, for CloseHttpClient.
    static std::mutex& registryMu() {
        static std::mutex mu;
        return mu;
    }
    static std::set<LoopMulti*>& registry() {
        static auto* r = new std::set<LoopMulti*>();  // lives as long as the process
        return *r;
    }

private:
    struct Watched {
        std::unique_ptr<fiber::SocketWatch> watch;
        short want = 0;
        bool connection = false;  // opened by onOpen: watched until onClose
        uint64_t idle_since = 0;  // when it last went back to the cache, as a count
        bool ended = false;       // shut down by trimLater, waiting for libcurl to close it
    };

    void unregister() {
        std::lock_guard lk(registryMu());
        registry().erase(this);
    }

    bool open() {
        multi_ = curl_multi_init();
        if (!multi_) return false;
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, onTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        return true;
    }

    void close() {
        if (multi_) curl_multi_cleanup(multi_);  // closes the kept connections
        multi_ = nullptr;
        watched_.clear();
        if (timer_) timer_->cancel();
    }

    // libcurl closes the oldest idle connection when a transfer ends with
    // more connections open than this; counting the other transfers' own
    // keeps idle_cap_ idle ones at most, over the recent peak's (kPeakWindow).
    void updateCap() {
        const auto now = std::chrono::steady_clock::now();
        const auto active = static_cast<int64_t>(active_.size());
        if (now - window_start_ >= kPeakWindow) {
            // A quiet window in between leaves nothing of the earlier peak.
            peak_before_ = now - window_start_ < 2 * kPeakWindow ? peak_ : active;
            peak_ = active;
            window_start_ = now;
        }
        peak_ = std::max(peak_, active);
        last_change_ = now;
        const int64_t busy = std::max({active, peak_, peak_before_});
        const long cap = static_cast<long>(std::max<int64_t>(1, busy - 1 + idle_cap_));
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, cap);
    }

    // kept counts the connections open and not yet ended by trimLater;
    // while no transfer runs, all of them wait in libcurl's cache.
    int64_t kept() const {
        return std::count_if(watched_.begin(), watched_.end(),
                             [](const auto& e) { return e.second.connection && !e.second.ended; });
    }

    // trimLater ends the connections over the idle limit once the loop has
    // had no transfer for two windows. libcurl closes no single idle
    // connection on request: the longest idle ones are shut down, which their
    // peers see at once and libcurl, polling them before any reuse, finds
    // dead and closes. Where a shut socket does not read as ended, the loop
    // closes all of its kept connections instead; a next call resumes its TLS
    // session on a new one.
    void trimLater() {
        if (!trim_timer_ || trim_armed_ || kept() <= idle_cap_) return;
        trim_armed_ = true;
        trim_timer_->expires_after(2 * kPeakWindow);
        trim_timer_->async_wait([this](const boost::system::error_code& ec) {
            trim_armed_ = false;
            if (ec || !multi_) return;
            if (!active_.empty()) return;  // busy again: the cap trims as transfers end
            if (std::chrono::steady_clock::now() - last_change_ < 2 * kPeakWindow) return trimLater();
            if (kept() <= idle_cap_) return;
            if (!platform::kShutdownReadsAsEnded) return close();
            // The longest idle first: ordered by when each went back to the cache.
            std::vector<std::pair<uint64_t, curl_socket_t>> idle;
            for (const auto& [s, w] : watched_)
                if (w.connection && !w.ended) idle.emplace_back(w.idle_since, s);
            std::sort(idle.begin(), idle.end());
            idle.resize(idle.size() - static_cast<size_t>(idle_cap_));
            for (const auto& [since, s] : idle) {
                platform::ShutdownSocket(s);
                watched_[s].ended = true;
            }
        });
    }

    void finish(const std::shared_ptr<Link>& link, CURLcode rc, const std::string& text) {
        Transfer& t = *link->t;
        if (active_.erase(t.easy)) {
            curl_multi_remove_handle(multi_, t.easy);
            updateCap();
            if (active_.empty()) trimLater();
        }
        link->t = nullptr;
        std::lock_guard lk(t.mu);
        t.done = true;
        t.result = rc;
        t.error_text = text;
        // Told while the lock is held: a caller on another thread that sees
        // `done` returns at once, and the transfer (on its stack) with it.
        t.wake.Set();
    }

    // collect ends the transfers libcurl has finished.
    void collect() {
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            auto it = active_.find(m->easy_handle);
            if (it == active_.end()) continue;
            auto link = it->second;
            finish(link, m->data.result, "");
        }
    }

    void act(curl_socket_t s, int ev) {
        LoopMulti* const outer = std::exchange(acting, this);
        int running = 0;
        curl_multi_socket_action(multi_, s, ev, &running);
        acting = outer;
        collect();
    }

    void onReady(curl_socket_t s, short ready) {
        if (!multi_) return;
        int ev = 0;
        if (ready & fiber::kRead) ev |= CURL_CSELECT_IN;
        if (ready & fiber::kWrite) ev |= CURL_CSELECT_OUT;
        act(s, ev);
        // Still wanted as before: watch again.
        if (auto it = watched_.find(s); it != watched_.end() && it->second.want && !it->second.watch->armed())
            it->second.watch->Arm(it->second.want);
    }

    static int onSocket(CURL*, curl_socket_t s, int what, void* userp, void*) {
        auto* self = static_cast<LoopMulti*>(userp);
        if (what == CURL_POLL_REMOVE) {
            // A connection's socket stays watched, unarmed, while it waits in
            // the cache for the next transfer, until it is closed (onClose).
            auto it = self->watched_.find(s);
            if (it == self->watched_.end()) return 0;
            if (!it->second.connection) {
                self->watched_.erase(it);
            } else {
                if (it->second.watch) it->second.watch->Disarm();
                it->second.want = 0;
                it->second.idle_since = ++self->idle_count_;
            }
            return 0;
        }
        Watched& w = self->watched_[s];
        if (!w.watch)
            w.watch = std::make_unique<fiber::SocketWatch>(self->ex_, static_cast<fiber::Socket>(s),
                                                           [self, s](short ready) { self->onReady(s, ready); });
        w.want = static_cast<short>(((what & CURL_POLL_IN) ? fiber::kRead : 0) | ((what & CURL_POLL_OUT) ? fiber::kWrite : 0));
        w.watch->Arm(w.want);
        return 0;
    }

    static int onTimer(CURLM*, long ms, void* userp) {
        auto* self = static_cast<LoopMulti*>(userp);
        if (!self->timer_) return 0;
        const uint64_t gen = ++self->timer_gen_;
        self->timer_->cancel();
        if (ms < 0) return 0;
        if (ms == 0) {
            // "At once", as every new transfer asks: a handler, not the timer,
            // whose setting would cost a system call.
            asio::post(self->ex_, [self, gen] {
                if (gen == self->timer_gen_ && self->multi_) self->act(CURL_SOCKET_TIMEOUT, 0);
            });
            return 0;
        }
        self->timer_->expires_after(std::chrono::milliseconds(ms));
        self->timer_->async_wait([self](const boost::system::error_code& ec) {
            if (!ec && self->multi_) self->act(CURL_SOCKET_TIMEOUT, 0);
        });
        return 0;
    }

#ifdef NORVAK_CURL_OPENSSL
public:
    // roots is the store of trusted roots that every TLS connection of this
    // loop verifies against: |file| and the hashed folder |dir| (the
    // libcurl's default bundle when neither is given), read on first use and
    // again after kCaCacheSeconds or when the settings name others. libcurl
    // would otherwise read them for each new connection whenever a folder is
    // named. Null when they cannot be read; |error| says why.
    X509_STORE* roots(const std::string& file, const std::string& dir, std::string& error) {
        const auto now = std::chrono::steady_clock::now();
        if (roots_ && roots_file_ == file && roots_dir_ == dir && now - roots_at_ < std::chrono::seconds(kCaCacheSeconds))
            return roots_.get();
        std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
        if (!store) {
            error = "cannot create a certificate store";
            return nullptr;
        }
        std::string bundle = file;
        if (file.empty() && dir.empty()) {
            char* def = nullptr;
            if (CURL* probe = curl_easy_init()) {
                if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &def) == CURLE_OK && def) bundle = def;
                curl_easy_cleanup(probe);
            }
        }
        if (!bundle.empty() && X509_STORE_load_file(store.get(), bundle.c_str()) != 1) {
            error = "error setting certificate file: " + bundle;
        } else if (!dir.empty() && X509_STORE_load_path(store.get(), dir.c_str()) != 1) {
            error = "error setting certificate path: " + dir;
        }
        ERR_clear_error();
        if (!error.empty()) return nullptr;
        // As libcurl sets them on the stores it fills.
        X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
        roots_ = std::move(store);
        roots_file_ = file;
        roots_dir_ = dir;
        roots_at_ = now;
        return roots_.get();
    }

    // sharedContext is a new reference to the loop's one client context,
    // made on its first TLS connection; null if it cannot be made. libcurl
    // (7.88) makes a context for every new connection and frees it with the
    // connection, and OpenSSL 3.0 spends 0.2-0.3 ms of CPU on one (algorithm
    // look-ups under locks), on this thread; libcurl's calls to SSL_CTX_new
    // within act() take this one instead (__wrap_SSL_CTX_new) and set it up
    // and free it as their own. That is sound because of what libcurl sets
    // on it: options, protocol versions, ALPN, verify mode and the session
    // callback are the same for every backend transfer or are copied into
    // the connection when libcurl makes it right afterwards (SSL_new), and
    // the roots go in as the verify store, which the connection copies too
    // (onSslContext). Only this loop's thread sets it up.
    SSL_CTX* sharedContext() {
        if (!tls_ctx_) tls_ctx_.reset(__real_SSL_CTX_new(TLS_client_method()));
        if (!tls_ctx_ || SSL_CTX_up_ref(tls_ctx_.get()) != 1) return nullptr;
        shared_contexts_given.fetch_add(1, std::memory_order_relaxed);
        return tls_ctx_.get();
    }

private:
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> roots_{nullptr, X509_STORE_free};
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls_ctx_{nullptr, SSL_CTX_free};  // open connections hold their own reference
    std::string roots_file_, roots_dir_;
    std::chrono::steady_clock::time_point roots_at_;
#endif
    std::mutex bind_mu_;
    std::atomic<bool> bound_{false};
    asio::any_io_executor ex_;
    std::optional<asio::steady_timer> timer_;
    uint64_t timer_gen_ = 0;  // tells the current timer request from earlier ones
    CURLM* multi_ = nullptr;
    bool closed_ = false;
    int64_t idle_cap_ = 0;
    uint64_t idle_count_ = 0;  // connections gone back to the cache so far
    int64_t peak_ = 0, peak_before_ = 0;  // most transfers at once in this window and the one before
    std::chrono::steady_clock::time_point window_start_{}, last_change_{};
    std::optional<asio::steady_timer> trim_timer_;
    bool trim_armed_ = false;
    std::unordered_map<curl_socket_t, Watched> watched_;
    std::unordered_map<CURL*, std::shared_ptr<Link>> active_;
};

asio::execution_context::id LoopMulti::id;

// OwnLoop is the loop of the calls made on plain threads: one thread of the
// client's own runs it, and those calls wait for their transfers there.
class OwnLoop {
public:
    OwnLoop() : work_(ioc_.get_executor()), thread_([this] { ioc_.run(); }) {}
    ~OwnLoop() {
        work_.reset();
        ioc_.stop();
        thread_.join();
    }
    asio::io_context& context() { return ioc_; }

private:
    asio::io_context ioc_{1};
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

// Out of line, where OwnLoop is complete.
Client::Client(Settings s)
    : settings_(std::move(s)),
      share_(curl_share_init(), [](CURLSH* sh) { curl_share_cleanup(sh); }) {
    if (CURLSH* sh = share_.get()) {
        curl_share_setopt(sh, CURLSHOPT_USERDATA, share_locks_);
        curl_share_setopt(sh, CURLSHOPT_LOCKFUNC,
                          +[](CURL*, curl_lock_data d, curl_lock_access, void* u) { static_cast<std::mutex*>(u)[d].lock(); });
        curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC,
                          +[](CURL*, curl_lock_data d, void* u) { static_cast<std::mutex*>(u)[d].unlock(); });
        curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
}
Client::~Client() = default;

LoopMulti& Client::loop() {
    asio::any_io_executor ex;
    if (fiber::Yield* y = fiber::Current()) {
        ex = y->get_executor();
    } else {
        std::lock_guard lk(mu_);
        if (!own_) own_ = std::make_unique<OwnLoop>();
        ex = own_->context().get_executor();
    }
    auto& ctx = asio::query(ex, asio::execution::context);
    LoopMulti& m = asio::use_service<LoopMulti>(ctx);
    // Handlers of the loop itself, not of the caller's strand.
    using LoopExecutor = asio::io_context::executor_type;
    if (const auto* s = ex.target<asio::strand<LoopExecutor>>()) m.bind(s->get_inner_executor());
    else if (const auto* e = ex.target<LoopExecutor>()) m.bind(*e);
    else m.bind(ex);
    return m;
}

void dropIdleOnEveryLoop() {
    std::lock_guard lk(LoopMulti::registryMu());
    for (LoopMulti* m : LoopMulti::registry()) asio::post(m->executor(), [m] { m->dropIdle(); });
}

namespace {

#ifdef NORVAK_CURL_OPENSSL
// onSslContext gives each new TLS connection its loop's trusted roots. They
// go in as the verify store, which the connection copies when libcurl makes
// it right after this: the context is the loop's, shared (sharedContext),
// and may be set up for another client's connection before this one's
// certificate arrives.
CURLcode onSslContext(CURL*, void* ctx, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    X509_STORE* store = t->loop->roots(t->settings->ca_file, t->settings->ca_dir, t->tls_setup_error);
    if (!store) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_verify_cert_store(static_cast<SSL_CTX*>(ctx), store);
    return CURLE_OK;
}
#endif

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
        if (t->disposition == Disposition::Deliver && !t->sink && t->max_response > 0) {
            // Refused before any of it is read when it says its size.
            auto declared = env::ParseIntDecimal(t->headers.Get("Content-Length"));
            if (declared.ok() && *declared > t->max_response) {
                t->too_large = true;
                return 0;
            }
        }
        // The caller hands the head to its receiver (it may wait on the way).
        t->wake.Set();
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
        // The receiver runs in the caller, which may wait for its own reader
        // meanwhile; a full buffer pauses the transfer, not the loop.
        bool pause = false;
        {
            std::lock_guard lk(t->mu);
            if (t->pending.size() >= kSinkBuffer) {
                t->paused = pause = true;
            } else {
                t->pending.append(data, n);
            }
        }
        t->wake.Set();
        return pause ? CURL_WRITEFUNC_PAUSE : n;
    }
    if (t->max_response > 0 && t->body_buf.size() + n > static_cast<uint64_t>(t->max_response)) {
        t->too_large = true;
        return 0;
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


// perform runs the prepared transfer to its end on |loop| while the caller
// waits (a coroutine holds no thread meanwhile) and hands a streamed answer to
// the receiver from here, in the caller. A fired cancel signal ends it at once.
CURLcode perform(LoopMulti& loop, Transfer& t, std::string& error_text) {
    auto link = std::make_shared<Link>();
    link->t = &t;
    const asio::any_io_executor ex = loop.executor();
    auto post = [&loop, &ex, link](void (LoopMulti::*fn)(const std::shared_ptr<Link>&)) {
        asio::post(ex, [m = &loop, link, fn] { (m->*fn)(link); });
    };
    post(&LoopMulti::start);
    uint64_t cancel_id = 0;
    if (t.cancel) {
        // Runs on the canceller's thread; the abort itself runs on the loop.
        // A copy of the executor: the callback may outlive this frame.
        cancel_id = t.cancel->OnCancel([ex, m = &loop, link] {
            asio::post(ex, [m, link] {
                if (link->t) link->t->cancelled = true;
                m->abort(link);
            });
        });
    }
    bool head_told = false;
    for (;;) {
        t.wake.Wait();
        std::string data;
        bool paused = false, done = false;
        {
            std::lock_guard lk(t.mu);
            data.swap(t.pending);
            paused = t.paused;
            t.paused = false;
            done = t.done;
        }
        if (t.head_complete && !head_told && t.sink && t.disposition == Disposition::Deliver) {
            head_told = true;
            t.sink->OnHead(t.status, statusText(t.status, t.reason), t.headers);
        }
        if (!data.empty() && !t.sink_stopped && !t.sink->OnData(data.data(), data.size())) {
            // The caller went away: the rest is not wanted.
            t.sink_stopped = true;
            if (!done) post(&LoopMulti::abort);
        }
        if (done) break;
        if (paused && !t.sink_stopped) post(&LoopMulti::resume);
    }
    if (t.cancel) t.cancel->Forget(cancel_id);
    if (t.result != CURLE_OK && !t.error_text.empty()) error_text = t.error_text;
    return t.result;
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
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(list.ok() ? curl_easy_init() : nullptr, curl_easy_cleanup);
    CURL* h = easy.get();
    if (!h) {
        r.rc = CURLE_OUT_OF_MEMORY;
        r.error_text = "cannot create a transfer";
        return r;
    }
    const Settings& set = client.settings();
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
    curl_easy_setopt(h, CURLOPT_SHARE, client.share());
    LoopMulti& loop = client.loop();
    t.loop = &loop;
    t.settings = &set;
#ifdef NORVAK_CURL_OPENSSL
    // The loop's own store of trusted roots serves every connection; libcurl
    // reads no file of its own (SSL_CERT_FILE and SSL_CERT_DIR, either one
    // replacing the system's roots, are read into that store).
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t);
#else
    // The parsed roots stay with the loop's multi handle: read once, not per connection.
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, kCaCacheSeconds);
    if (!set.ca_file.empty() || !set.ca_dir.empty()) {
        // Either one replaces the system's roots.
        curl_easy_setopt(h, CURLOPT_CAINFO, set.ca_file.empty() ? nullptr : set.ca_file.c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, set.ca_dir.empty() ? nullptr : set.ca_dir.c_str());
    }
#endif
    if (set.max_idle <= 0) curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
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
    t.easy = h;
    t.max_response = set.max_response;
    t.max_idle = set.max_idle;

    // A connection belongs to this loop's cache: its socket's callbacks too.
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, LoopMulti::onOpen);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &loop);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, LoopMulti::onClose);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &loop);
    r.rc = perform(loop, t, r.error_text);
    if (r.rc != CURLE_OK && r.error_text.empty())
        r.error_text = t.tls_setup_error.empty() ? hopErrorText(r.rc, errbuf) : t.tls_setup_error;
    if (t.head_complete && isRedirect(t.status)) {
        char* loc = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &loc) == CURLE_OK && loc) r.redirect_url = loc;
    }
    return r;
}

std::string tooLargeText(int64_t limit) {
    return "the answer is larger than " + std::to_string(limit) + " bytes (HTTP_CLIENT_MAX_RESPONSE_BYTES)";
}

}  // namespace

AttemptResult attempt(Client& client, ClientRequest& req, ResponseSink* sink, const std::function<bool(int)>& wanted) {
    AttemptResult out;
    const auto start = std::chrono::steady_clock::now();
    const int64_t limit_sec = client.settings().timeout_sec;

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
            out.err = transportError("stopped after " + std::to_string(kMaxRedirects) + " redirects");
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

        if (t.too_large) {
            out.err = transportError(tooLargeText(t.max_response));
            return out;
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

}  // namespace for_common::detail

#ifdef NORVAK_CURL_OPENSSL
// The build links libcurl's calls to SSL_CTX_new here (-Wl,--wrap, OpenSSL
// builds only): within a loop's act() a client context is that loop's
// (LoopMulti::sharedContext); anything else as asked.
extern "C" SSL_CTX* __wrap_SSL_CTX_new(const SSL_METHOD* method) {
    using for_common::detail::acting;
    if (method == TLS_client_method() && acting)
        if (SSL_CTX* ctx = acting->sharedContext()) return ctx;
    return __real_SSL_CTX_new(method);
}
#endif

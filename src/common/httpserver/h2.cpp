#include "common/httpserver/h2.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

// Also declares the forced unwinding of a coroutine that is torn down.
#include "common/fiber_asio.hpp"
#include "common/for_common/http_client.hpp"
#include "common/httpserver/response.hpp"
#include "common/platform.hpp"
#include "common/text.hpp"

namespace httpserver::detail {

namespace {

constexpr size_t kOutLimit = 256 * 1024;        // response bytes queued per stream
constexpr int32_t kStreamWindow = 1 << 20;      // request bytes buffered per stream
constexpr int32_t kConnWindow = 16 << 20;
constexpr uint32_t kMaxStreams = 250;           // concurrent streams, handlers still running included

bool hopByHop(std::string_view name) {
    for (auto h : {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"})
        if (name == h) return true;
    return false;
}

struct CallbacksDel {
    void operator()(nghttp2_session_callbacks* c) const { nghttp2_session_callbacks_del(c); }
};
struct OptionDel {
    void operator()(nghttp2_option* o) const { nghttp2_option_del(o); }
};

}  // namespace

// H2Stream is one request on the session. Everything in it is used on the
// session's strand: by the session's callbacks and by the stream's handler,
// whose coroutine runs there too.
struct H2Stream {
    H2Stream(H2Conn* c, int32_t i) : conn(c), id(i), wake(c->strand_) {}

    // Not an owner: the handler's coroutine holds the session, and the
    // session holds its open streams.
    H2Conn* conn;
    int32_t id;

    // The request head, filled before the handler starts.
    std::string method, path, authority;
    common::Headers headers;
    std::optional<Request> upgraded;

    // The decoded header list so far, as the head limits count it; once
    // over them the rest is dropped as it is decoded and the stream is
    // answered 431.
    size_t head_bytes = 0;
    size_t head_fields = 0;
    bool head_too_large = false;

    bool closed = false;
    bool handler_started = false;
    bool handler_done = false;
    size_t unconsumed = 0;  // received bytes not yet returned to the flow-control window

    std::string in;
    size_t in_off = 0;
    bool in_eof = false;
    bool in_failed = false;
    std::string out;
    size_t out_off = 0;
    bool out_eof = false;
    bool out_failed = false;
    bool eof_sent = false;
    // Since when queued output has waited for the client without any of it
    // taken; unset while nothing waits.
    std::optional<std::chrono::steady_clock::time_point> out_wait;

    // Set while the handler runs.
    std::shared_ptr<for_common::CancelSignal> cancel;
    ResponseBase* response = nullptr;

    bool outQueued() const { return out.size() > out_off || (out_eof && !eof_sent); }

    // The handler's coroutine waits on this timer, which never expires by
    // itself; notify cuts the wait short. Both run on the strand, so a
    // notice cannot fall between the handler's check and its wait.
    asio::steady_timer wake;

    void sleep(asio::steady_timer::time_point until = asio::steady_timer::time_point::max()) {
        wake.expires_at(until);
        boost::system::error_code ec;
        fiber::Suspension s;
        wake.async_wait(s.yield()[ec]);
    }
    void notify() { wake.cancel(); }

    // fail ends both directions for the handler, and the work done for it:
    // the client can no longer get the answer.
    void fail() {
        if (!in_eof) in_failed = true;
        out_failed = true;
        std::string().swap(out);
        out_off = 0;
        out_wait.reset();
        if (cancel) cancel->Cancel();
        notify();
    }
};

class H2Body final : public BodyReader {
public:
    explicit H2Body(std::shared_ptr<H2Stream> s) : s_(std::move(s)) {}

    size_t Read(char* buf, size_t n) override {
        if (n == 0) return 0;
        H2Stream& s = *s_;
        // A client that sends nothing more for the body time-out is cut off.
        const auto limit = s.conn->body_timeout_;
        const auto until = limit.count() > 0 ? std::chrono::steady_clock::now() + limit
                                             : asio::steady_timer::time_point::max();
        while (s.in_off == s.in.size() && !s.in_eof && !s.in_failed) {
            if (std::chrono::steady_clock::now() >= until) {
                s.conn->bodyTimedOut(s);
                break;
            }
            s.sleep(until);
        }
        size_t avail = s.in.size() - s.in_off;
        if (avail == 0) {
            failed_ = s.in_failed;
            return 0;
        }
        size_t k = std::min(n, avail);
        std::memcpy(buf, s.in.data() + s.in_off, k);
        s.in_off += k;
        if (s.in_off == s.in.size()) {
            s.in.clear();
            s.in_off = 0;
        }
        // Only what the handler has taken reopens the window: back-pressure.
        s.conn->consumed(s, k);
        return k;
    }
    bool failed() const override { return failed_; }

private:
    std::shared_ptr<H2Stream> s_;
    bool failed_ = false;
};

class H2Response final : public ResponseBase {
public:
    H2Response(std::shared_ptr<H2Stream> s, bool head) : ResponseBase(head), s_(std::move(s)) {}

    static ssize_t readCallback(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                                nghttp2_data_source* source, void*) {
        auto* s = static_cast<H2Stream*>(source->ptr);
        size_t avail = s->out.size() - s->out_off;
        size_t k = std::min(avail, length);
        std::memcpy(buf, s->out.data() + s->out_off, k);
        s->out_off += k;
        if (s->out_off == s->out.size()) {
            s->out.clear();
            s->out_off = 0;
        } else if (s->out_off >= (64u << 10)) {
            s->out.erase(0, s->out_off);
            s->out_off = 0;
        }
        // Taken: what is left waits afresh.
        if (k > 0) {
            if (s->outQueued()) s->out_wait = std::chrono::steady_clock::now();
            else s->out_wait.reset();
        }
        // A handler held up by a full queue may go on.
        if (k > 0 && s->out.size() - s->out_off < kOutLimit) s->notify();
        // The end goes on an empty frame of its own. A client that sees the
        // end while it still holds data for its reader may never hand that
        // data over (libcurl 7.88 now and then stalls so until its time limit).
        if (k > 0) return static_cast<ssize_t>(k);
        if (s->out_eof) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
            s->eof_sent = true;
            s->out_wait.reset();
            return 0;
        }
        return NGHTTP2_ERR_DEFERRED;
    }

protected:
    bool commitHead(int status, common::Headers& h, bool, bool has_body) override {
        H2Stream& s = *s_;
        H2Conn& c = *s.conn;
        if (s.closed || c.session_done_) return false;
        std::vector<std::pair<std::string, std::string>> fields;
        fields.emplace_back(":status", std::to_string(status));
        for (auto& [k, v] : h.fields()) {
            std::string name = common::ToLowerAscii(k);
            if (hopByHop(name)) continue;
            std::string value = v;
            for (char& ch : value)
                if (ch == '\r' || ch == '\n') ch = ' ';
            fields.emplace_back(std::move(name), std::move(value));
        }
        std::vector<nghttp2_nv> nv;
        nv.reserve(fields.size());
        for (auto& [n, v] : fields)
            nv.push_back({reinterpret_cast<uint8_t*>(n.data()), reinterpret_cast<uint8_t*>(v.data()), n.size(),
                          v.size(), NGHTTP2_NV_FLAG_NONE});
        nghttp2_data_provider prd{};
        prd.source.ptr = &s;
        prd.read_callback = &H2Response::readCallback;
        // nghttp2 copies the fields; the stream outlives the provider (it
        // stays in the session's map until nghttp2 closes it).
        if (nghttp2_submit_response(c.session_.get(), s.id, nv.data(), nv.size(), has_body ? &prd : nullptr) != 0)
            return false;
        c.doSend();
        return true;
    }

    bool sendBody(std::string_view data) override {
        H2Stream& s = *s_;
        while (!data.empty()) {
            // The client reads slower than the handler writes: wait for room.
            while (!s.out_failed && s.out.size() - s.out_off >= kOutLimit) s.sleep();
            if (s.out_failed) return false;
            // Taken in slices, so that a large answer is not copied whole
            // into the queue.
            const size_t k = std::min(data.size(), kOutLimit - (s.out.size() - s.out_off));
            s.out.append(data.data(), k);
            data.remove_prefix(k);
            s.conn->outPending(s);
            s.conn->resumeData(s);
        }
        return true;
    }

    void endBody() override {
        s_->out_eof = true;
        s_->conn->outPending(*s_);
        s_->conn->resumeData(*s_);
    }

private:
    std::shared_ptr<H2Stream> s_;
};

struct H2Callbacks {
    static H2Stream* stream(nghttp2_session* session, int32_t id) {
        return static_cast<H2Stream*>(nghttp2_session_get_stream_user_data(session, id));
    }

    static int onBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        auto* c = static_cast<H2Conn*>(user);
        // Streams the client reset stay here while their handlers run, and
        // the protocol's stream limit no longer counts them: count them here.
        if (c->streams_.size() >= kMaxStreams) {
            nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_REFUSED_STREAM);
            return 0;
        }
        auto s = c->newStream(frame->hd.stream_id);
        nghttp2_session_set_stream_user_data(session, frame->hd.stream_id, s.get());
        return 0;
    }

    static int onHeader(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                        const uint8_t* value, size_t valuelen, uint8_t, void*) {
        auto* s = stream(session, frame->hd.stream_id);
        if (!s || s->handler_started) return 0;  // trailers are not passed on
        std::string_view n(reinterpret_cast<const char*>(name), namelen);
        std::string_view v(reinterpret_cast<const char*>(value), valuelen);
        // A few bytes of the compressed block can stand for a large list:
        // it is measured as it is decoded, not once it is whole.
        const HeadLimits& lim = s->conn->head_limits_;
        s->head_bytes += namelen + valuelen + 32;
        if (n.empty() || n[0] != ':') ++s->head_fields;
        if (s->head_too_large) return 0;
        if ((lim.max_bytes > 0 && s->head_bytes > lim.max_bytes) ||
            (lim.max_fields > 0 && s->head_fields > lim.max_fields)) {
            s->head_too_large = true;
            s->headers = common::Headers();
            return 0;
        }
        if (n == ":method") s->method = v;
        else if (n == ":path") s->path = v;
        else if (n == ":authority") s->authority = v;
        else if (!n.empty() && n[0] == ':') return 0;
        else s->headers.Add(n, v);
        return 0;
    }

    static int onFrameRecv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
        auto* c = static_cast<H2Conn*>(user);
        if (frame->hd.type == NGHTTP2_RST_STREAM && !c->takeReset()) {
            nghttp2_session_terminate_session(session, NGHTTP2_ENHANCE_YOUR_CALM);
            return 0;
        }
        if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
        auto* s = stream(session, frame->hd.stream_id);
        if (!s) return 0;
        bool end = frame->hd.flags & NGHTTP2_FLAG_END_STREAM;
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            s->in_eof = end;
            c->startHandler(c->streams_.at(s->id));
            return 0;
        }
        if (end) {
            s->in_eof = true;
            s->notify();
        }
        return 0;
    }

    static int onDataChunk(nghttp2_session* session, uint8_t, int32_t id, const uint8_t* data, size_t len, void*) {
        auto* s = stream(session, id);
        if (!s || s->handler_done) {
            nghttp2_session_consume(session, id, len);
            return 0;
        }
        s->in.append(reinterpret_cast<const char*>(data), len);
        s->unconsumed += len;
        s->notify();
        return 0;
    }

    static int onFrameSend(nghttp2_session* session, const nghttp2_frame* frame, void*) {
        if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
        if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
        auto* s = stream(session, frame->hd.stream_id);
        if (!s || s->closed) return 0;
        // The answer is complete while the client is still sending: tell it
        // to stop rather than leave the stream half open.
        if (!s->in_eof) nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_NO_ERROR);
        return 0;
    }

    static int onStreamClose(nghttp2_session* session, int32_t id, uint32_t, void* user) {
        auto* c = static_cast<H2Conn*>(user);
        auto* s = stream(session, id);
        if (!s) return 0;
        s->closed = true;
        if (s->unconsumed) {
            nghttp2_session_consume_connection(session, s->unconsumed);
            s->unconsumed = 0;
        }
        s->fail();
        nghttp2_session_set_stream_user_data(session, id, nullptr);
        if (!s->handler_started || s->handler_done) c->forget(id);
        return 0;
    }
};

bool UpgradeSettingsAcceptable(std::string_view settings) {
    // A session of its own takes the settings as the real one would: one it
    // refuses fails the call or queues a GOAWAY, after which it wants no
    // more input.
    nghttp2_session_callbacks* raw_cbs = nullptr;
    if (nghttp2_session_callbacks_new(&raw_cbs) != 0) return false;
    std::unique_ptr<nghttp2_session_callbacks, CallbacksDel> cbs(raw_cbs);
    nghttp2_session* raw = nullptr;
    if (nghttp2_session_server_new(&raw, cbs.get(), nullptr) != 0) return false;
    H2SessionPtr session(raw);
    if (nghttp2_session_upgrade2(session.get(), reinterpret_cast<const uint8_t*>(settings.data()), settings.size(), 0,
                                 nullptr) != 0)
        return false;
    const uint8_t* out;
    while (nghttp2_session_mem_send(session.get(), &out) > 0) {
    }
    return nghttp2_session_want_read(session.get()) != 0;
}

H2Conn::H2Conn(std::shared_ptr<Server::Impl> srv, Strand strand, tcp::socket sock, std::string remote,
               std::string local, std::function<void()> on_end)
    : srv_(std::move(srv)),
      strand_(std::move(strand)),
      sock_(std::move(sock)),
      fd_(sock_.native_handle()),
      send_timer_(strand_),
      stall_timer_(strand_),
      on_end_(std::move(on_end)),
      remote_(std::move(remote)),
      local_(std::move(local)) {
    std::lock_guard lk(srv_->mu);
    body_timeout_ = srv_->limits.body_timeout;
    write_timeout_ = srv_->limits.write_timeout;
}

H2Conn::~H2Conn() = default;

std::shared_ptr<H2Stream> H2Conn::newStream(int32_t id) {
    auto s = std::make_shared<H2Stream>(this, id);
    streams_[id] = s;
    busy_ = static_cast<int>(streams_.size());
    return s;
}

void H2Conn::forget(int32_t id) {
    streams_.erase(id);
    busy_ = static_cast<int>(streams_.size());
}

bool H2Conn::setUp() {
    nghttp2_session_callbacks* raw_cbs = nullptr;
    if (nghttp2_session_callbacks_new(&raw_cbs) != 0) return false;
    std::unique_ptr<nghttp2_session_callbacks, CallbacksDel> cbs(raw_cbs);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cbs.get(), &H2Callbacks::onBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(cbs.get(), &H2Callbacks::onHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs.get(), &H2Callbacks::onFrameRecv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs.get(), &H2Callbacks::onDataChunk);
    nghttp2_session_callbacks_set_on_frame_send_callback(cbs.get(), &H2Callbacks::onFrameSend);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs.get(), &H2Callbacks::onStreamClose);
    nghttp2_option* raw_opt = nullptr;
    if (nghttp2_option_new(&raw_opt) != 0) return false;
    std::unique_ptr<nghttp2_option, OptionDel> opt(raw_opt);
    // The window opens as handlers take the body in, not as it arrives.
    nghttp2_option_set_no_auto_window_update(opt.get(), 1);
    {
        std::lock_guard lk(srv_->mu);
        head_limits_ = {srv_->limits.max_header_bytes, srv_->limits.max_header_fields};
        reset_burst_ = srv_->limits.h2_reset_burst;
        reset_rate_ = srv_->limits.h2_reset_rate;
    }
    reset_tokens_ = static_cast<double>(reset_burst_);
    reset_refilled_ = std::chrono::steady_clock::now();
    // The resets are counted in takeReset, whatever their error code (the
    // library's own count takes only CANCEL).
    nghttp2_option_set_stream_reset_rate_limit(opt.get(), UINT64_MAX, UINT64_MAX);
    nghttp2_session* raw = nullptr;
    if (nghttp2_session_server_new2(&raw, cbs.get(), this, opt.get()) != 0) return false;
    session_.reset(raw);

    nghttp2_settings_entry iv[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxStreams},
                                   {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<uint32_t>(kStreamWindow)},
                                   {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, 0}};
    size_t niv = 2;
    if (head_limits_.max_bytes > 0) {
        // Advice to the client; the limit itself is kept while decoding.
        iv[niv++].value = static_cast<uint32_t>(std::min<size_t>(head_limits_.max_bytes, UINT32_MAX));
    }
    if (nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, iv, niv) != 0) return false;
    return nghttp2_session_set_local_window_size(session_.get(), NGHTTP2_FLAG_NONE, 0, kConnWindow) == 0;
}

void H2Conn::Start(std::string initial, std::optional<Request> upgrade, std::string settings) {
    if (!setUp()) {
        closeSocket();
        return;
    }
    if (upgrade) {
        int rv = nghttp2_session_upgrade2(session_.get(), reinterpret_cast<const uint8_t*>(settings.data()),
                                          settings.size(), upgrade->method == "HEAD", nullptr);
        if (rv != 0) {
            closeSocket();
            return;
        }
        auto s = newStream(1);
        s->upgraded = std::move(upgrade);
        s->in_eof = true;
        nghttp2_session_set_stream_user_data(session_.get(), 1, s.get());
        startHandler(s);
    }
    if (!initial.empty()) {
        auto rv = nghttp2_session_mem_recv(session_.get(), reinterpret_cast<const uint8_t*>(initial.data()),
                                           initial.size());
        if (rv < 0) {
            closeSocket();
            return;
        }
    }
    doSend();
    if (!session_done_) doRead();
}

bool H2Conn::takeReset() {
    if (reset_burst_ == 0) return true;
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - reset_refilled_).count();
    reset_refilled_ = now;
    reset_tokens_ = std::min(static_cast<double>(reset_burst_), reset_tokens_ + elapsed * static_cast<double>(reset_rate_));
    if (reset_tokens_ < 1) return false;
    reset_tokens_ -= 1;
    return true;
}

void H2Conn::startHandler(const std::shared_ptr<H2Stream>& s) {
    s->handler_started = true;
    ++handlers_;
    s->cancel = std::make_shared<for_common::CancelSignal>();
    Request req;
    if (s->upgraded) {
        req = std::move(*s->upgraded);
        s->upgraded.reset();
    } else {
        req.method = s->method;
        req.target = s->path;
        SplitTarget(req);
        req.proto = "HTTP/2.0";
        if (!s->authority.empty() && !s->headers.Has("Host")) req.headers.Add("Host", s->authority);
        for (auto& [k, v] : s->headers.fields()) req.headers.Add(k, v);
        req.host = s->authority.empty() ? s->headers.Get("Host") : s->authority;
        std::string cl = s->headers.Get("content-length");
        if (!cl.empty()) {
            try {
                req.content_length = std::stoull(cl);
            } catch (...) {
            }
        }
        req.remote_addr = remote_;
        req.local_addr = local_;
    }
    req.cancel = s->cancel;
    req.body_budget = &srv_->body_budget;
    // Called from inside nghttp2's callbacks, which must not be re-entered:
    // the handler starts in a handler of its own on the strand.
    asio::post(strand_, [self = shared_from_this(), s, req = std::move(req)]() mutable {
        // Reset before it began (a flood of open-and-reset streams): no work.
        if (s->closed) {
            self->handlerDone(s, true);
            return;
        }
        try {
            fiber::Spawn(self->strand_, [self, s, req = std::move(req)]() mutable { self->handlerMain(s, req); });
        } catch (const std::exception&) {
            // No stack for the coroutine: refuse the stream, the session carries on.
            if (!s->closed && !self->session_done_)
                nghttp2_submit_rst_stream(self->session_.get(), NGHTTP2_FLAG_NONE, s->id, NGHTTP2_REFUSED_STREAM);
            self->handlerDone(s, true);
        }
    });
}

void H2Conn::handlerMain(const std::shared_ptr<H2Stream>& s, Request& req) {
    bool ok = true;
    {
        H2Body body(s);
        req.body = &body;
        H2Response w(s, req.method == "HEAD");
        s->response = &w;
        try {
            if (s->head_too_large) {
                w.headers().Set("Content-Type", "text/plain; charset=utf-8");
                w.WriteHeader(431);
                w.Write("431 Request Header Fields Too Large");
            } else {
                srv_->handler(req, w);
            }
        } catch (const boost::context::detail::forced_unwind&) {
            s->response = nullptr;
            throw;  // the coroutine is being torn down, not the handler failing
        } catch (...) {
            ok = false;
        }
        if (ok) w.Finish();
        s->response = nullptr;
    }
    handlerDone(s, ok);
}

void H2Conn::handlerDone(const std::shared_ptr<H2Stream>& s, bool ok) {
    // A handler that throws leaves its answer unfinished: drop the stream.
    if (!ok && !s->closed && !session_done_)
        nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, s->id, NGHTTP2_INTERNAL_ERROR);
    s->handler_done = true;
    --handlers_;
    if (s->closed) {
        forget(s->id);
    } else {
        s->in.clear();
        s->in_off = 0;
        if (s->unconsumed && !session_done_) {
            nghttp2_session_consume(session_.get(), s->id, s->unconsumed);
            s->unconsumed = 0;
        }
    }
    doSend();
    maybeClose();
}

void H2Conn::bodyTimedOut(H2Stream& s) {
    s.in_failed = true;
    if (s.closed || session_done_) return;
    if (!s.response || !s.response->Preempt(408, "408 Request Timeout"))
        nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, s.id, NGHTTP2_CANCEL);
    // A client that stalls a body is not given new streams on this
    // connection: it ends once the streams it already has are done, so that
    // one connection cannot stall body after body for ever.
    goAway();
}

void H2Conn::outPending(H2Stream& s) {
    if (write_timeout_.count() <= 0 || s.closed || session_done_) return;
    if (!s.out_wait) s.out_wait = std::chrono::steady_clock::now();
    if (stall_armed_) return;
    stall_armed_ = true;
    stall_timer_.expires_at(*s.out_wait + write_timeout_);
    stall_timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec) {
        self->stall_armed_ = false;
        if (!ec) self->watchStalls();
    }));
}

void H2Conn::watchStalls() {
    if (session_done_) return;
    const auto now = std::chrono::steady_clock::now();
    std::vector<int32_t> stalled;
    std::optional<std::chrono::steady_clock::time_point> next;
    for (auto& [id, s] : streams_) {
        if (s->closed || !s->out_wait || !s->outQueued()) continue;
        const auto due = *s->out_wait + write_timeout_;
        if (due <= now) stalled.push_back(id);
        else if (!next || due < *next) next = due;
    }
    // The client keeps the stream's window shut: the answer cannot go, so
    // the stream ends and what it holds is freed.
    for (int32_t id : stalled) nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    if (next && !stall_armed_) {
        stall_armed_ = true;
        stall_timer_.expires_at(*next);
        stall_timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec) {
            self->stall_armed_ = false;
            if (!ec) self->watchStalls();
        }));
    }
    if (!stalled.empty()) doSend();
}

void H2Conn::onSendTimeout(uint64_t gen) {
    // The client has taken nothing of the last write for the write time-out.
    if (gen == send_gen_ && writing_) closeSocket();
}

void H2Conn::consumed(H2Stream& s, size_t n) {
    if (s.closed || s.handler_done || session_done_) return;
    nghttp2_session_consume(session_.get(), s.id, n);
    s.unconsumed -= std::min(s.unconsumed, n);
    doSend();
}

void H2Conn::resumeData(H2Stream& s) {
    if (s.closed || session_done_) return;
    nghttp2_session_resume_data(session_.get(), s.id);
    doSend();
}

void H2Conn::doRead() {
    sock_.async_read_some(asio::buffer(rbuf_),
                          asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec,
                                                                                   size_t n) { self->onRead(ec, n); }));
}

void H2Conn::onRead(const boost::system::error_code& ec, size_t n) {
    if (ec || session_done_) {
        closeSocket();
        return;
    }
    auto rv = nghttp2_session_mem_recv(session_.get(), reinterpret_cast<const uint8_t*>(rbuf_), n);
    if (rv < 0) {
        closeSocket();
        return;
    }
    doSend();
    if (session_done_) return;
    if (nghttp2_session_want_read(session_.get())) doRead();
    else maybeClose();
}

void H2Conn::doSend() {
    if (writing_ || session_done_) return;
    wbuf_.clear();
    while (wbuf_.size() < (64u << 10)) {
        const uint8_t* data;
        auto n = nghttp2_session_mem_send(session_.get(), &data);
        if (n < 0) {
            closeSocket();
            return;
        }
        if (n == 0) break;
        wbuf_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    }
    if (wbuf_.empty()) {
        maybeClose();
        return;
    }
    writing_ = true;
    const uint64_t gen = ++send_gen_;
    if (write_timeout_.count() > 0) {
        send_timer_.expires_after(write_timeout_);
        send_timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this(), gen](boost::system::error_code ec) {
            if (!ec) self->onSendTimeout(gen);
        }));
    }
    asio::async_write(sock_, asio::buffer(wbuf_),
                      asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec, size_t) {
                          self->writing_ = false;
                          if (ec) {
                              self->closeSocket();
                              return;
                          }
                          self->doSend();
                      }));
}

void H2Conn::maybeClose() {
    if (session_done_) {
        if (handlers_ == 0 && on_end_) {
            auto end = std::move(on_end_);
            on_end_ = nullptr;
            end();
        }
        return;
    }
    if (writing_) return;
    bool want_write = nghttp2_session_want_write(session_.get());
    if (!nghttp2_session_want_read(session_.get()) && !want_write) {
        closeSocket();
        return;
    }
    if (stopping_ && goaway_sent_ && streams_.empty() && !want_write) closeSocket();
}

void H2Conn::closeSocket() {
    if (session_done_) return;
    session_done_ = true;
    send_timer_.cancel();
    stall_timer_.cancel();
    {
        std::lock_guard lk(fd_mu_);
        boost::system::error_code ec;
        sock_.shutdown(tcp::socket::shutdown_both, ec);
        sock_.close(ec);
        fd_closed_ = true;
    }
    for (auto& [id, s] : streams_) {
        s->closed = true;
        if (session_) nghttp2_session_set_stream_user_data(session_.get(), id, nullptr);
        s->fail();
    }
    streams_.clear();
    busy_ = 0;
    maybeClose();
}

void H2Conn::goAway() {
    stopping_ = true;
    if (!goaway_sent_) {
        goaway_sent_ = true;
        nghttp2_submit_goaway(session_.get(), NGHTTP2_FLAG_NONE,
                              nghttp2_session_get_last_proc_stream_id(session_.get()), NGHTTP2_NO_ERROR, nullptr, 0);
    }
    doSend();
}

bool H2Conn::CloseIfIdle() {
    if (busy_ > 0) return false;
    BeginStop();
    // Closed only once the GOAWAY is out and the socket shut, so that the
    // process does not end before the client has been told.
    std::lock_guard lk(fd_mu_);
    return fd_closed_;
}

// BeginStop and ForceClose come from a stopping thread and may find the
// loop already ended along with the session: what they post then never runs
// and is only destroyed with the loop. A strong reference in it would keep
// the session, and through it the server and that very loop, alive for ever.
void H2Conn::BeginStop() {
    asio::post(strand_, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->session_done_ || !self->session_) return;
        self->goAway();
        self->maybeClose();
    });
}

void H2Conn::ForceClose() {
    {
        std::lock_guard lk(fd_mu_);
        if (!fd_closed_) platform::ShutdownSocket(fd_);
    }
    // The shutdown fails what the session waits for on the socket; closing
    // on the strand also wakes the handlers that wait for the session.
    asio::post(strand_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->closeSocket();
    });
}

}  // namespace httpserver::detail

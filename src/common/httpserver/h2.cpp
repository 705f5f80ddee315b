#include "common/httpserver/h2.hpp"

#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "common/httpserver/response.hpp"

namespace httpserver::detail {

namespace {

constexpr size_t kOutLimit = 256 * 1024;        // response bytes queued per stream
constexpr int32_t kStreamWindow = 1 << 20;      // request bytes buffered per stream
constexpr int32_t kConnWindow = 16 << 20;

bool hopByHop(std::string_view name) {
    for (auto h : {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"})
        if (name == h) return true;
    return false;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

}  // namespace

struct H2Stream {
    H2Stream(H2Conn* c, int32_t i) : conn(c), id(i) {}

    // Not an owner: work that a stream posts to its connection's loop would
    // then own the connection and so the loop that holds the work, and once
    // the loop has stopped nothing would ever free either. The connection
    // outlives its streams' use of it: the loop runs inside it, and each
    // handler thread holds it until it ends.
    H2Conn* conn;
    int32_t id;

    // The request head, filled on the I/O loop before the handler starts.
    std::string method, path, authority;
    common::Headers headers;
    std::optional<Request> upgraded;

    // I/O loop only.
    bool closed = false;
    bool handler_started = false;
    bool handler_done = false;
    size_t unconsumed = 0;  // received bytes not yet returned to the flow-control window

    // Shared with the handler thread.
    std::mutex mu;
    std::condition_variable cv;
    std::string in;
    size_t in_off = 0;
    bool in_eof = false;
    bool in_failed = false;
    std::string out;
    size_t out_off = 0;
    bool out_eof = false;
    bool out_failed = false;
};

class H2Body final : public BodyReader {
public:
    explicit H2Body(std::shared_ptr<H2Stream> s) : s_(std::move(s)) {}

    size_t Read(char* buf, size_t n) override {
        if (n == 0) return 0;
        std::unique_lock lk(s_->mu);
        s_->cv.wait(lk, [&] { return s_->in_off < s_->in.size() || s_->in_eof || s_->in_failed; });
        size_t avail = s_->in.size() - s_->in_off;
        if (avail == 0) {
            failed_ = s_->in_failed;
            return 0;
        }
        size_t k = std::min(n, avail);
        std::memcpy(buf, s_->in.data() + s_->in_off, k);
        s_->in_off += k;
        if (s_->in_off == s_->in.size()) {
            s_->in.clear();
            s_->in_off = 0;
        }
        lk.unlock();
        // Only what the handler has taken reopens the window: back-pressure.
        asio::post(s_->conn->ioc_, [s = s_, k] {
            if (s->closed || s->handler_done) return;
            nghttp2_session_consume(s->conn->session_, s->id, k);
            s->unconsumed -= std::min(s->unconsumed, k);
            s->conn->doSend();
        });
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
        std::lock_guard lk(s->mu);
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
        s->cv.notify_all();
        if (s->out.empty() && s->out_eof) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
            return static_cast<ssize_t>(k);
        }
        if (k == 0) return NGHTTP2_ERR_DEFERRED;
        return static_cast<ssize_t>(k);
    }

protected:
    bool commitHead(int status, common::Headers& h, bool, bool has_body) override {
        auto nv = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
        nv->emplace_back(":status", std::to_string(status));
        for (auto& [k, v] : h.fields()) {
            std::string name = lower(k);
            if (hopByHop(name)) continue;
            std::string value = v;
            for (char& c : value)
                if (c == '\r' || c == '\n') c = ' ';
            nv->emplace_back(std::move(name), std::move(value));
        }
        asio::post(s_->conn->ioc_, [s = s_, nv, has_body] {
            if (s->closed) return;
            std::vector<nghttp2_nv> arr;
            for (auto& [n, v] : *nv)
                arr.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(n.data())),
                               reinterpret_cast<uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                               NGHTTP2_NV_FLAG_NONE});
            nghttp2_data_provider prd{};
            prd.source.ptr = s.get();
            prd.read_callback = &H2Response::readCallback;
            nghttp2_submit_response(s->conn->session_, s->id, arr.data(), arr.size(), has_body ? &prd : nullptr);
            s->conn->doSend();
        });
        std::lock_guard lk(s_->mu);
        return !s_->out_failed;
    }

    bool sendBody(std::string_view data) override {
        {
            std::unique_lock lk(s_->mu);
            s_->cv.wait(lk, [&] { return s_->out.size() - s_->out_off < kOutLimit || s_->out_failed; });
            if (s_->out_failed) return false;
            s_->out.append(data);
        }
        resume();
        return true;
    }

    void endBody() override {
        {
            std::lock_guard lk(s_->mu);
            s_->out_eof = true;
        }
        resume();
    }

private:
    void resume() {
        asio::post(s_->conn->ioc_, [s = s_] {
            if (s->closed) return;
            nghttp2_session_resume_data(s->conn->session_, s->id);
            s->conn->doSend();
        });
    }

    std::shared_ptr<H2Stream> s_;
};

struct H2Callbacks {
    static H2Stream* stream(nghttp2_session* session, int32_t id) {
        return static_cast<H2Stream*>(nghttp2_session_get_stream_user_data(session, id));
    }

    static int onBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        auto* c = static_cast<H2Conn*>(user);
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
        if (n == ":method") s->method = v;
        else if (n == ":path") s->path = v;
        else if (n == ":authority") s->authority = v;
        else if (!n.empty() && n[0] == ':') return 0;
        else s->headers.Add(n, v);
        return 0;
    }

    static int onFrameRecv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
        auto* c = static_cast<H2Conn*>(user);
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
            std::lock_guard lk(s->mu);
            s->in_eof = true;
            s->cv.notify_all();
        }
        return 0;
    }

    static int onDataChunk(nghttp2_session* session, uint8_t, int32_t id, const uint8_t* data, size_t len, void*) {
        auto* s = stream(session, id);
        if (!s || s->handler_done) {
            nghttp2_session_consume(session, id, len);
            return 0;
        }
        std::lock_guard lk(s->mu);
        s->in.append(reinterpret_cast<const char*>(data), len);
        s->unconsumed += len;
        s->cv.notify_all();
        return 0;
    }

    static int onFrameSend(nghttp2_session* session, const nghttp2_frame* frame, void*) {
        if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
        if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
        auto* s = stream(session, frame->hd.stream_id);
        if (!s || s->closed) return 0;
        bool remote_open;
        {
            std::lock_guard lk(s->mu);
            remote_open = !s->in_eof;
        }
        // The answer is complete while the client is still sending: tell it
        // to stop rather than leave the stream half open.
        if (remote_open) nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_NO_ERROR);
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
        {
            std::lock_guard lk(s->mu);
            if (!s->in_eof) s->in_failed = true;
            s->out_failed = true;
            s->cv.notify_all();
        }
        nghttp2_session_set_stream_user_data(session, id, nullptr);
        if (!s->handler_started || s->handler_done) c->forget(id);
        return 0;
    }
};

H2Conn::H2Conn(std::shared_ptr<Server::Impl> srv, tcp protocol, tcp::socket::native_handle_type fd)
    : srv_(std::move(srv)), sock_(ioc_), fd_(fd) {
    boost::system::error_code ec;
    sock_.assign(protocol, fd, ec);
    auto rep = sock_.remote_endpoint(ec);
    if (!ec) remote_ = AddrText(rep);
    auto lep = sock_.local_endpoint(ec);
    if (!ec) local_ = IpText(lep.address());
}

H2Conn::~H2Conn() {
    if (session_) nghttp2_session_del(session_);
}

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

void H2Conn::Run(std::string initial, std::optional<Request> upgrade, std::string settings) {
    nghttp2_session_callbacks* cbs;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, &H2Callbacks::onBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(cbs, &H2Callbacks::onHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &H2Callbacks::onFrameRecv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &H2Callbacks::onDataChunk);
    nghttp2_session_callbacks_set_on_frame_send_callback(cbs, &H2Callbacks::onFrameSend);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &H2Callbacks::onStreamClose);
    nghttp2_option* opt;
    nghttp2_option_new(&opt);
    nghttp2_option_set_no_auto_window_update(opt, 1);
    nghttp2_session_server_new2(&session_, cbs, this, opt);
    nghttp2_option_del(opt);
    nghttp2_session_callbacks_del(cbs);

    nghttp2_settings_entry iv[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 250},
                                   {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<uint32_t>(kStreamWindow)}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, iv, 2);
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnWindow);
    guard_.emplace(ioc_.get_executor());

    if (upgrade) {
        int rv = nghttp2_session_upgrade2(session_, reinterpret_cast<const uint8_t*>(settings.data()), settings.size(),
                                          upgrade->method == "HEAD", nullptr);
        if (rv == 0) {
            auto s = newStream(1);
            s->upgraded = std::move(upgrade);
            s->in_eof = true;
            nghttp2_session_set_stream_user_data(session_, 1, s.get());
            startHandler(s);
        } else {
            closeSocket();
        }
    }
    if (!session_done_ && !initial.empty()) {
        auto rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(initial.data()), initial.size());
        if (rv < 0) closeSocket();
    }
    if (!session_done_) {
        doSend();
        if (!session_done_) doRead();
    }
    ioc_.run();
    // After ForceClose the loop is gone: fail what the handlers wait for.
    if (!session_done_) closeSocket();
}

void H2Conn::startHandler(const std::shared_ptr<H2Stream>& s) {
    s->handler_started = true;
    ++handlers_;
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
    try {
        std::thread([this, self = shared_from_this(), s, req = std::move(req)]() mutable {
            handlerMain(s, std::move(req));
        }).detach();
    } catch (const std::system_error&) {
        // No thread for this stream: refuse it, the connection carries on.
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_REFUSED_STREAM);
        s->handler_done = true;
        --handlers_;
    }
}

void H2Conn::handlerMain(std::shared_ptr<H2Stream> s, Request req) {
    bool ok = true;
    {
        H2Body body(s);
        req.body = &body;
        H2Response w(s, req.method == "HEAD");
        try {
            srv_->handler(req, w);
        } catch (...) {
            ok = false;
        }
        if (ok) w.Finish();
    }
    asio::post(ioc_, [s, ok] {
        H2Conn* c = s->conn;
        if (!ok && !s->closed) nghttp2_submit_rst_stream(c->session_, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_INTERNAL_ERROR);
        c->handlerDone(s);
    });
}

void H2Conn::handlerDone(const std::shared_ptr<H2Stream>& s) {
    s->handler_done = true;
    --handlers_;
    if (s->closed) {
        forget(s->id);
    } else {
        {
            std::lock_guard lk(s->mu);
            s->in.clear();
            s->in_off = 0;
        }
        if (s->unconsumed) {
            nghttp2_session_consume(session_, s->id, s->unconsumed);
            s->unconsumed = 0;
        }
    }
    doSend();
    maybeClose();
}

void H2Conn::doRead() {
    sock_.async_read_some(asio::buffer(rbuf_), [this](boost::system::error_code ec, size_t n) {
        if (ec) {
            closeSocket();
            return;
        }
        auto rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(rbuf_), n);
        if (rv < 0) {
            closeSocket();
            return;
        }
        doSend();
        if (session_done_) return;
        if (nghttp2_session_want_read(session_)) doRead();
        else maybeClose();
    });
}

void H2Conn::doSend() {
    if (writing_ || session_done_) return;
    wbuf_.clear();
    while (wbuf_.size() < (64u << 10)) {
        const uint8_t* data;
        auto n = nghttp2_session_mem_send(session_, &data);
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
    asio::async_write(sock_, asio::buffer(wbuf_), [this](boost::system::error_code ec, size_t) {
        writing_ = false;
        if (ec) {
            closeSocket();
            return;
        }
        doSend();
    });
}

void H2Conn::maybeClose() {
    if (session_done_) {
        if (handlers_ == 0) guard_.reset();
        return;
    }
    if (writing_) return;
    bool want_write = nghttp2_session_want_write(session_);
    if (!nghttp2_session_want_read(session_) && !want_write) {
        closeSocket();
        return;
    }
    if (stopping_ && goaway_sent_ && streams_.empty() && !want_write) closeSocket();
}

void H2Conn::closeSocket() {
    if (session_done_) return;
    session_done_ = true;
    {
        std::lock_guard lk(fd_mu_);
        boost::system::error_code ec;
        sock_.shutdown(tcp::socket::shutdown_both, ec);
        sock_.close(ec);
        fd_closed_ = true;
    }
    for (auto& [id, s] : streams_) {
        s->closed = true;
        nghttp2_session_set_stream_user_data(session_, id, nullptr);
        std::lock_guard lk(s->mu);
        if (!s->in_eof) s->in_failed = true;
        s->out_failed = true;
        s->cv.notify_all();
    }
    streams_.clear();
    busy_ = 0;
    maybeClose();
}

void H2Conn::goAway() {
    stopping_ = true;
    if (!goaway_sent_) {
        goaway_sent_ = true;
        nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                              NGHTTP2_NO_ERROR, nullptr, 0);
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

void H2Conn::BeginStop() {
    asio::post(ioc_, [this] {
        if (session_done_) return;
        goAway();
        maybeClose();
    });
}

void H2Conn::ForceClose() {
    {
        std::lock_guard lk(fd_mu_);
        if (!fd_closed_) NativeShutdown(fd_);
    }
    ioc_.stop();
}

}  // namespace httpserver::detail

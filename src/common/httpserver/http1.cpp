// HTTP/1.1 on the event loop: a connection's coroutine reads each request,
// runs the handler, and streams the body both ways.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <span>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#endif

#include "common/fiber_asio.hpp"
#include "common/for_common/http_client.hpp"
#include "common/httpserver/h2.hpp"
#include "common/httpserver/http1.hpp"
#include "common/httpserver/internal.hpp"
#include "common/httpserver/response.hpp"
#include "common/platform.hpp"
#include "common/text.hpp"

namespace httpserver::detail {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// The connection's read buffer holds at most this much, or the head limit
// if that is larger: what the parser must see whole besides the head (a
// chunk's size line, the trailer) cannot grow without bound.
constexpr size_t kMinBufferLimit = 64 * 1024;
// An unread request body up to this size is drained so that the connection
// can be kept; a longer one closes it.
constexpr size_t kMaxDrain = 256 * 1024;
// A client may write its whole body before it reads the answer. Closing on
// unread bytes would reset the connection and lose the answer, so after an
// early answer the rest is read and dropped, as reverse proxies do: for at
// most this long, this many bytes, and while bytes keep coming.
constexpr auto kLingerTime = std::chrono::seconds(30);
constexpr auto kLingerIdle = std::chrono::seconds(5);
constexpr size_t kLingerBytes = size_t{256} << 20;

using Clock = std::chrono::steady_clock;

// DeadlineStream reads from the connection, each read waiting at most until
// |deadline| and for at most |idle|; a read that would wait longer fails
// with timed_out. Beast's synchronous reads take it as the stream: in the
// connection's coroutine a wait suspends it instead of blocking the thread.
class DeadlineStream {
public:
    DeadlineStream(Conn& conn, std::optional<Clock::time_point> deadline,
                   std::chrono::milliseconds idle = std::chrono::milliseconds(0))
        : conn_(conn), deadline_(deadline), idle_(idle) {}

    template <class MutableBuffers>
    size_t read_some(const MutableBuffers& b, beast::error_code& ec) {
        // A read fills one buffer at a time; the parser asks again for more.
        for (auto it = asio::buffer_sequence_begin(b); it != asio::buffer_sequence_end(b); ++it) {
            asio::mutable_buffer mb(*it);
            if (mb.size() > 0) return conn_.readSome(mb, deadline_, idle_, ec);
        }
        ec = {};
        return 0;
    }

    template <class MutableBuffers>
    size_t read_some(const MutableBuffers& b) {
        beast::error_code ec;
        const size_t n = read_some(b, ec);
        if (ec) BOOST_THROW_EXCEPTION(boost::system::system_error(ec));
        return n;
    }

private:
    Conn& conn_;
    std::optional<Clock::time_point> deadline_;
    std::chrono::milliseconds idle_;
};

bool hasToken(const http::request<http::buffer_body>& m, std::string_view name, std::string_view token) {
    for (auto& f : m) {
        if (!common::Headers::NameEquals(f.name_string(), name)) continue;
        std::string_view v = f.value();
        size_t i = 0;
        while (i <= v.size()) {
            size_t j = v.find(',', i);
            if (j == std::string_view::npos) j = v.size();
            std::string_view t = v.substr(i, j - i);
            while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
            while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
            if (common::Headers::NameEquals(t, token)) return true;
            i = j + 1;
        }
    }
    return false;
}

std::string_view trimOws(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
}

// cannedAnswer is the whole answer to a request that is refused before a
// handler sees it; the connection closes after it.
std::string_view cannedAnswer(int status) {
    switch (status) {
        case 431:
            return "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
                   "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large";
        case 501:
            return "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; "
                   "charset=utf-8\r\nConnection: close\r\n\r\n501 Not Implemented";
        default:
            return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; "
                   "charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request";
    }
}

std::string sanitize(std::string_view v) {
    std::string s(v);
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

}  // namespace

void SplitTarget(Request& r) {
    std::string_view t = r.target;
    // Absolute-form targets ("http://host/path") carry the path after the authority.
    if (t.rfind("http://", 0) == 0 || t.rfind("https://", 0) == 0) {
        size_t s = t.find("://") + 3;
        size_t p = t.find_first_of("/?", s);
        t = p == std::string_view::npos ? std::string_view("/") : t.substr(p);
    }
    size_t q = t.find('?');
    if (q == std::string_view::npos) {
        r.path = std::string(t);
    } else {
        r.path = std::string(t.substr(0, q));
        r.query = std::string(t.substr(q + 1));
    }
}

void FillRequest(const http::request_header<>& head, std::optional<uint64_t> contentLength, Request& req) {
    req.method = std::string(head.method_string());
    req.target = std::string(head.target());
    SplitTarget(req);
    req.proto = "HTTP/" + std::to_string(head.version() / 10) + "." + std::to_string(head.version() % 10);
    for (auto& f : head) req.headers.Add(f.name_string(), f.value());
    req.host = req.headers.Get("Host");
    req.content_length = contentLength;
}

HeadScanner::Result HeadScanner::Scan(std::string_view b) {
    if (end_ > 0) return Result::Complete;
    for (; pos_ < b.size(); ++pos_) {
        if (b[pos_] != '\n') continue;
        std::string_view line = b.substr(line_start_, pos_ - line_start_);
        if (line.empty() || line == "\r") {
            // The empty line (a blank line before the request line too:
            // the parser refuses that head).
            if (limits_.max_bytes > 0 && pos_ + 1 > limits_.max_bytes) return Result::TooLarge;
            end_ = pos_ + 1;
            return Result::Complete;
        }
        ++lines_;
        line_start_ = pos_ + 1;
        if (limits_.max_fields > 0 && lines_ - 1 > limits_.max_fields) return Result::TooManyFields;
    }
    // The end, still to come, would lie past the limit.
    if (limits_.max_bytes > 0 && b.size() >= limits_.max_bytes) return Result::TooLarge;
    return Result::Incomplete;
}

int FramingStatus(const http::request_header<>& head, bool chunked) {
    bool present = false;
    std::vector<std::string_view> codings;
    for (auto& f : head) {
        if (f.name() != http::field::transfer_encoding) continue;
        present = true;
        std::string_view v = f.value();
        for (size_t i = 0; i <= v.size();) {
            size_t j = std::min(v.find(',', i), v.size());
            std::string_view t = trimOws(v.substr(i, j - i));
            if (!t.empty()) codings.push_back(t);  // empty list elements are allowed
            i = j + 1;
        }
    }
    if (!present) return chunked ? 400 : 0;
    // The length cannot be relied on: answer, then close.
    if (head.version() < 11 || head.find(http::field::content_length) != head.end()) return 400;
    if (codings.empty() || !common::Headers::NameEquals(codings.back(), "chunked")) return 400;
    for (size_t i = 0; i + 1 < codings.size(); ++i)
        if (common::Headers::NameEquals(codings[i], "chunked")) return 400;
    // Chunked last, with another coding before it that this server does not decode.
    if (codings.size() > 1) return 501;
    return chunked ? 0 : 400;
}

std::string IpText(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
    return a.to_string();
}

std::string AddrText(const tcp::endpoint& ep) {
    std::string ip = IpText(ep.address());
    if (ip.find(':') != std::string::npos) ip = "[" + ip + "]";
    return ip + ":" + std::to_string(ep.port());
}

// Http1Context is the state of one request on the connection.
class Http1Context {
public:
    Http1Context(Conn& c, beast::flat_buffer& buf, std::optional<Clock::time_point> head_deadline,
                 size_t max_head_bytes)
        : conn(c), buf(buf), head_deadline(head_deadline) {
        // The head was measured before it reaches the parser; the parser's
        // own limit only has to let it through.
        parser.header_limit(static_cast<uint32_t>(
            max_head_bytes > 0 ? std::min<size_t>(max_head_bytes, UINT32_MAX) : UINT32_MAX));
        parser.body_limit(boost::none);
    }
    Conn& conn;
    beast::flat_buffer& buf;
    std::optional<Clock::time_point> head_deadline;  // the head must be in by then
    std::optional<Clock::time_point> drain_deadline; // set while the body is being dropped
    http::request_parser<http::buffer_body> parser;
    bool expect_continue = false;
    bool sent_continue = false;
    bool body_failed = false;
    bool write_failed = false;
    class Response* response = nullptr;
    std::shared_ptr<for_common::CancelSignal> cancel;

    bool writeAll(std::initializer_list<asio::const_buffer> bufs) {
        if (write_failed) return false;
        if (!conn.writeAll(std::vector<asio::const_buffer>(bufs))) write_failed = true;
        return !write_failed;
    }

    // readBody reads up to |n| body bytes; 0 at the end or on failure.
    size_t readBody(char* out, size_t n);
    // timedOut answers 408 in the handler's stead, when it has not begun
    // its answer, and lets the connection close.
    void timedOut();
};

class Response final : public ResponseBase {
public:
    Response(Http1Context& ctx, bool head, unsigned version, bool keep_alive)
        : ResponseBase(head), ctx_(ctx), version_(version), keep_alive_(keep_alive) {}

    bool keepAlive() const { return keep_alive_ && !failed_ && complete(); }

protected:
    bool commitHead(int status, common::Headers& h, bool, bool has_body) override {
        if (common::Headers::NameEquals(h.Get("Connection"), "close")) keep_alive_ = false;
        if (ctx_.conn.srv_->isStopping()) keep_alive_ = false;
        h.Del("Connection");
        if (has_body && !h.Has("Content-Length")) {
            if (version_ >= 11) {
                h.Set("Transfer-Encoding", "chunked");
                chunked_ = true;
            } else {
                keep_alive_ = false;  // the body ends when the connection does
            }
        }
        if (!keep_alive_) h.Set("Connection", "close");
        else if (version_ < 11) h.Set("Connection", "keep-alive");

        std::string_view reason;
        auto st = http::int_to_status(static_cast<unsigned>(status));
        if (st != http::status::unknown) reason = http::obsolete_reason(st);
        head_.clear();
        head_ += version_ >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
        head_ += std::to_string(status);
        head_ += ' ';
        head_.append(reason);
        head_ += "\r\n";
        for (auto& [k, v] : h.fields()) {
            head_ += sanitize(k);
            head_ += ": ";
            head_ += sanitize(v);
            head_ += "\r\n";
        }
        head_ += "\r\n";
        return true;  // sent with the first body bytes or at the end
    }

    bool sendBody(std::string_view data) override {
        if (data.empty()) return true;
        if (chunked_) {
            char size[32];
            int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
            bool ok = ctx_.writeAll({asio::buffer(head_), asio::buffer(size, static_cast<size_t>(n)),
                                     asio::buffer(data.data(), data.size()), asio::buffer("\r\n", 2)});
            head_.clear();
            return ok;
        }
        bool ok = ctx_.writeAll({asio::buffer(head_), asio::buffer(data.data(), data.size())});
        head_.clear();
        return ok;
    }

    void flushBody() override {
        if (!head_.empty()) {
            if (!ctx_.writeAll({asio::buffer(head_)})) failed_ = true;
            head_.clear();
        }
    }

    void endBody() override {
        bool ok = chunked_ ? ctx_.writeAll({asio::buffer(head_), asio::buffer("0\r\n\r\n", 5)})
                           : (head_.empty() || ctx_.writeAll({asio::buffer(head_)}));
        head_.clear();
        if (!ok) failed_ = true;
    }

private:
    Http1Context& ctx_;
    unsigned version_;
    bool keep_alive_;
    bool chunked_ = false;
    std::string head_;
};

size_t Http1Context::readBody(char* out, size_t n) {
    if (body_failed || n == 0) return 0;
    if (expect_continue && !sent_continue) {
        sent_continue = true;
        if (!response || !response->committed()) {
            static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
            writeAll({asio::buffer(cont.data(), cont.size())});
        }
    }
    for (;;) {
        if (parser.is_done()) {
            if (cancel) conn.watchClose(cancel);
            return 0;
        }
        auto& b = parser.get().body();
        b.data = out;
        b.size = n;
        beast::error_code ec;
        // Handlers pull the body at their own pace; a client that sends
        // nothing for the body time-out is cut off, and dropping the body
        // after the answer is bounded by its own limits.
        DeadlineStream stream(conn, drain_deadline,
                              drain_deadline ? std::chrono::milliseconds(kLingerIdle) : conn.body_timeout_);
        http::read_some(stream, buf, parser, ec);
        size_t got = n - b.size;
        b.data = nullptr;
        b.size = 0;
        if (ec == http::error::need_buffer) ec = {};
        if (ec) {
            body_failed = true;
            if (ec == asio::error::timed_out && !drain_deadline) timedOut();
            return got;
        }
        if (got > 0) return got;
    }
}

void Http1Context::timedOut() {
    if (response) response->Preempt(408, "408 Request Timeout");
}

namespace {

class Http1Body final : public BodyReader {
public:
    explicit Http1Body(Http1Context& ctx) : ctx_(ctx) {}
    size_t Read(char* buf, size_t n) override { return ctx_.readBody(buf, n); }
    bool failed() const override { return ctx_.body_failed; }

private:
    Http1Context& ctx_;
};

}  // namespace

Conn::Conn(std::shared_ptr<Server::Impl> srv, size_t loop, tcp::socket sock)
    : srv_(std::move(srv)),
      loop_(loop),
      sock_(std::move(sock)),
      strand_(asio::make_strand(*srv_->loops[loop])),
      cut_timer_(strand_) {
    srv_->loop_conns[loop_].fetch_add(1, std::memory_order_relaxed);
}

Conn::~Conn() {
    srv_->loop_conns[loop_].fetch_sub(1, std::memory_order_relaxed);
}

size_t Conn::readSome(asio::mutable_buffer b, Deadline deadline, std::chrono::milliseconds idle,
                      boost::system::error_code& ec) {
    auto until = deadline.value_or(Clock::time_point::max());
    if (idle.count() > 0) until = std::min(until, Clock::now() + idle);
    const bool timed = until != Clock::time_point::max();
    if (timed && Clock::now() >= until) {
        ec = asio::error::timed_out;
        return 0;
    }
    if (timed) armCutOff(until);
    size_t n = 0;
    {
        fiber::Suspension s;
        n = sock_.async_read_some(b, s.yield()[ec]);
    }
    if (timed) {
        disarmCutOff();
        if (cut_off_ && ec == asio::error::operation_aborted) ec = asio::error::timed_out;
    }
    return n;
}

void Conn::armCutOff(Clock::time_point until) {
    const uint64_t gen = ++cut_gen_;
    cut_off_ = false;
    cut_timer_.expires_at(until);
    cut_timer_.async_wait([self = shared_from_this(), gen](const boost::system::error_code& ec) {
        if (ec || self->cut_gen_ != gen) return;
        self->cut_off_ = true;
        boost::system::error_code ignored;
        self->sock_.cancel(ignored);
    });
}

void Conn::disarmCutOff() {
    ++cut_gen_;  // a firing already queued finds itself stale
    cut_timer_.cancel();
}

Conn::Deadline Conn::headDeadline() const {
    if (header_timeout_.count() <= 0) return std::nullopt;
    return Clock::now() + header_timeout_;
}

bool Conn::writeAll(const std::vector<asio::const_buffer>& bufs) {
    // Written in place as far as the socket takes it; the coroutine waits
    // only when the socket is full, each wait bounded by the write time-out,
    // so that a client that stops reading cannot hold the answer for ever.
    std::vector<asio::const_buffer> rest(bufs);
    size_t first = 0;
    for (;;) {
        boost::system::error_code ec;
        size_t n = sock_.write_some(std::span<const asio::const_buffer>(rest.data() + first, rest.size() - first), ec);
        while (first < rest.size() && (n > 0 || rest[first].size() == 0)) {
            const size_t k = std::min(n, rest[first].size());
            rest[first] += k;
            n -= k;
            if (rest[first].size() == 0) ++first;
        }
        if (first == rest.size()) return true;
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return false;
        const bool timed = write_timeout_.count() > 0;
        if (timed) armCutOff(Clock::now() + write_timeout_);
        {
            fiber::Suspension s;
            sock_.async_wait(tcp::socket::wait_write, s.yield()[ec]);
        }
        if (timed) {
            disarmCutOff();
            if (cut_off_) return false;
        }
        if (ec) return false;
    }
}

void Conn::watchClose(const std::shared_ptr<for_common::CancelSignal>& cancel) {
    if (watching_) return;
    watching_ = true;
    const uint64_t gen = ++watch_gen_;
    sock_.async_wait(tcp::socket::wait_read,
                     asio::bind_executor(strand_, [self = shared_from_this(), gen, cancel](const boost::system::error_code& ec) {
                         self->onWatch(ec, gen, cancel);
                     }));
}

void Conn::onWatch(const boost::system::error_code& ec, uint64_t gen,
                   const std::shared_ptr<for_common::CancelSignal>& cancel) {
    if (ec || gen != watch_gen_ || !watching_) return;
    // The request is in, so input now is either the next request, sent
    // ahead, or the client's end: look without taking it.
    char c;
    boost::system::error_code pec;
    size_t n = sock_.receive(asio::buffer(&c, 1), tcp::socket::message_peek, pec);
    if (pec == asio::error::would_block || pec == asio::error::try_again) {
        watching_ = false;
        watchClose(cancel);
        return;
    }
    // A request sent ahead hides any later end; nothing more to see.
    if (n > 0 && !pec) return;
    cancel->Cancel();
}

void Conn::unwatchClose() {
    if (!watching_) return;
    watching_ = false;
    ++watch_gen_;
    boost::system::error_code ec;
    sock_.cancel(ec);
}

void Conn::Start() {
    beast::error_code ec;
    sock_.set_option(tcp::no_delay(true), ec);
    {
        std::lock_guard lk(srv_->mu);
        header_timeout_ = srv_->limits.header_timeout;
        head_limits_ = {srv_->limits.max_header_bytes, srv_->limits.max_header_fields};
        body_timeout_ = srv_->limits.body_timeout;
        write_timeout_ = srv_->limits.write_timeout;
    }
    if (head_limits_.max_bytes > 0) buf_.max_size(std::max(head_limits_.max_bytes, kMinBufferLimit));
    // Writes are tried in place first (writeAll); the reads stay asynchronous.
    sock_.non_blocking(true, ec);
    // The first request's head is timed from the accept, so that a
    // connection that never sends anything does not stay for ever.
    deadline_ = headDeadline();
    waitIdle();
}

void Conn::waitIdle() {
    // Waiting here is the idle state that a stop may cut short; only a new
    // connection's wait is limited, not a kept-alive one's.
    auto self = shared_from_this();
    // An idle connection keeps no buffer: thousands of them cost little.
    if (buf_.size() == 0) buf_.shrink_to_fit();
    if (first_ && deadline_) armCutOff(*deadline_);
    sock_.async_wait(tcp::socket::wait_read,
                     asio::bind_executor(strand_, [self](const boost::system::error_code& ec) { self->onWake(ec); }));
}

void Conn::onWake(const boost::system::error_code& ec) {
    disarmCutOff();
    bool shut;
    {
        std::lock_guard lk(mu_);
        shut = shut_;
    }
    if (ec || shut) {
        finish();
        return;
    }
    // What has arrived is read here: a peer that only closed or reset the
    // connection (thousands may at once) then costs no coroutine, whose
    // stack is the dearest part of a close.
    boost::system::error_code rec;
    if (!sock_.non_blocking()) sock_.non_blocking(true, rec);  // a system call each time otherwise
    const size_t n = rec ? 0 : sock_.read_some(buf_.prepare(4096), rec);
    if (rec && rec != asio::error::would_block) {
        finish();
        return;
    }
    buf_.commit(n);
    fiber::Spawn(strand_, [self = shared_from_this()] { self->serve(); });
}

void Conn::serve() {
    beast::error_code ec;
    for (;;) {
        if (buf_.size() == 0) {
            DeadlineStream stream(*this, first_ ? deadline_ : std::nullopt);
            size_t n = stream.read_some(buf_.prepare(4096), ec);
            if (ec) break;
            buf_.commit(n);
        }
        if (!first_) deadline_ = headDeadline();
        {
            std::lock_guard lk(mu_);
            if (shut_) break;
            state_ = State::Active;
        }
        if (first_ && srv_->h2c) {
            std::string lead(static_cast<const char*>(buf_.data().data()), buf_.size());
            bool h2 = detectPreface(lead, deadline_);
            buf_.consume(buf_.size());
            if (h2) {
                switchToH2(std::move(lead), std::nullopt, {});
                if (!h2_) finish();
                return;
            }
            auto dst = buf_.prepare(lead.size());
            std::memcpy(dst.data(), lead.data(), lead.size());
            buf_.commit(lead.size());
        }
        first_ = false;
        Http1Context ctx(*this, buf_, deadline_, head_limits_.max_bytes);
        if (!serveOne(ctx)) break;
        if (h2_) return;  // upgraded; the HTTP/2 session owns the connection
        {
            std::lock_guard lk(mu_);
            if (shut_ || srv_->isStopping()) break;
            state_ = State::Idle;
        }
        if (buf_.size() == 0) {
            // Nothing pipelined: the coroutine ends and the connection waits.
            waitIdle();
            return;
        }
    }
    finish();
}

void Conn::finish() {
    closeSocket();
    srv_->remove(this);
}

bool Conn::detectPreface(std::string& lead, Deadline deadline) {
    for (;;) {
        size_t k = std::min(lead.size(), kPreface.size());
        if (std::string_view(lead).substr(0, k) != kPreface.substr(0, k)) return false;
        if (k == kPreface.size()) return true;
        char tmp[64];
        beast::error_code ec;
        DeadlineStream stream(*this, deadline);
        size_t n = stream.read_some(asio::buffer(tmp, kPreface.size() - k), ec);
        if (ec) return false;
        lead.append(tmp, n);
    }
}

bool Conn::readHead(Http1Context& ctx, beast::error_code& ec) {
    // The head is measured as it arrives and parsed only once it is whole.
    HeadScanner scan(head_limits_);
    DeadlineStream stream(*this, ctx.head_deadline);
    for (;;) {
        auto data = ctx.buf.data();
        switch (scan.Scan(std::string_view(static_cast<const char*>(data.data()), data.size()))) {
            case HeadScanner::Result::Complete:
                http::read_header(stream, ctx.buf, ctx.parser, ec);
                return true;
            case HeadScanner::Result::TooLarge:
            case HeadScanner::Result::TooManyFields:
                return false;
            case HeadScanner::Result::Incomplete:
                break;
        }
        const size_t room = std::min<size_t>(16384, ctx.buf.max_size() - ctx.buf.size());
        if (room == 0) return false;  // the scan refuses such a head first; never read nothing
        const size_t n = stream.read_some(ctx.buf.prepare(room), ec);
        if (ec) return true;
        ctx.buf.commit(n);
    }
}

bool Conn::serveOne(Http1Context& ctx) {
    beast::error_code ec;
    if (!readHead(ctx, ec)) {
        ctx.writeAll({asio::buffer(cannedAnswer(431))});
        lingerClose();
        return false;
    }
    if (ec) {
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == http::error::partial_message)
            return false;
        if (ec == asio::error::timed_out) {
            // Too slow for any honest client: say so and close without
            // waiting for the rest.
            static constexpr std::string_view late =
                "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
                "close\r\n\r\n408 Request Timeout";
            ctx.writeAll({asio::buffer(late.data(), late.size())});
            return false;
        }
        ctx.writeAll({asio::buffer(cannedAnswer(ec == http::error::header_limit ? 431 : 400))});
        lingerClose();
        return false;
    }
    auto& m = ctx.parser.get();
    // A body whose length cannot be trusted must not be guessed at: what
    // follows it could be taken for another request.
    if (int status = FramingStatus(m, ctx.parser.chunked())) {
        ctx.writeAll({asio::buffer(cannedAnswer(status))});
        lingerClose();
        return false;
    }
    Request req;
    std::optional<uint64_t> declared;
    if (auto cl = ctx.parser.content_length()) declared = *cl;
    FillRequest(m, declared, req);
    knowAddrs();
    req.remote_addr = remote_addr_;
    req.local_addr = local_addr_;

    if (srv_->h2c && m.version() >= 11 && ctx.parser.is_done() && hasToken(m, "Upgrade", "h2c") &&
        hasToken(m, "Connection", "HTTP2-Settings") && req.headers.Has("HTTP2-Settings")) {
        // Settings that the session would refuse are refused here, before
        // the switch is promised.
        auto values = req.headers.Values("HTTP2-Settings");
        std::optional<std::string> settings;
        if (values.size() == 1) settings = common::DecodeBase64Url(values[0], /*tolerant=*/true);
        if (!settings || !UpgradeSettingsAcceptable(*settings)) {
            ctx.writeAll({asio::buffer(cannedAnswer(400))});
            return false;
        }
        {
            static constexpr std::string_view sw =
                "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n";
            if (!ctx.writeAll({asio::buffer(sw.data(), sw.size())})) return false;
            for (auto name : {"Connection", "Upgrade", "HTTP2-Settings", "Keep-Alive"}) req.headers.Del(name);
            req.proto = "HTTP/2.0";
            std::string rest(static_cast<const char*>(ctx.buf.data().data()), ctx.buf.size());
            ctx.buf.consume(ctx.buf.size());
            switchToH2(std::move(rest), std::move(req), std::move(*settings));
            return h2_ != nullptr;
        }
    }

    ctx.expect_continue = m.version() >= 11 && common::Headers::NameEquals(req.headers.Get("Expect"), "100-continue");
    Http1Body body(ctx);
    req.body = &body;
    ctx.cancel = std::make_shared<for_common::CancelSignal>();
    req.cancel = ctx.cancel;
    req.body_budget = &srv_->body_budget;
    if (ctx.parser.is_done()) watchClose(ctx.cancel);
    bool head = req.method == "HEAD";
    Response w(ctx, head, m.version(), m.keep_alive());
    ctx.response = &w;
    try {
        srv_->handler(req, w);
    } catch (...) {
        // A handler that throws leaves its answer unfinished: drop the connection.
        unwatchClose();
        return false;
    }
    unwatchClose();
    w.Finish();
    if (ctx.parser.is_done()) return w.keepAlive() && !ctx.write_failed;
    if (ctx.write_failed) return false;  // the client is gone
    // The client is not sending a body it was not asked for.
    if (ctx.expect_continue && !ctx.sent_continue) return false;
    ctx.sent_continue = true;
    const auto deadline = Clock::now() + kLingerTime;
    if (w.keepAlive()) {
        // A short rest is read so that the connection can be kept.
        setState(State::Draining);
        if (discardBody(ctx, kMaxDrain, deadline)) return true;
    }
    lingerCloseBody(ctx, deadline);
    return false;
}

void Conn::setState(State s) {
    std::lock_guard lk(mu_);
    if (state_ != State::Closed) state_ = s;
}

bool Conn::discardBody(Http1Context& ctx, size_t limit, Clock::time_point deadline) {
    ctx.drain_deadline = deadline;
    char scratch[16384];
    size_t drained = 0;
    while (!ctx.parser.is_done() && drained <= limit) {
        size_t n = ctx.readBody(scratch, sizeof scratch);
        if (n == 0) break;
        drained += n;
    }
    return ctx.parser.is_done();
}

void Conn::lingerCloseBody(Http1Context& ctx, Clock::time_point deadline) {
    // The answer is complete: tell the client so, then take in the rest of
    // its body, within bounds, so that closing does not reset the connection.
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    setState(State::Draining);
    if (ctx.body_failed) return;
    discardBody(ctx, kLingerBytes, deadline);
}

void Conn::knowAddrs() {
    if (addrs_known_) return;
    // Asked once per connection: two system calls per request add up.
    addrs_known_ = true;
    beast::error_code ec;
    auto rep = sock_.remote_endpoint(ec);
    if (!ec) remote_addr_ = AddrText(rep);
    auto lep = sock_.local_endpoint(ec);
    if (!ec) local_addr_ = IpText(lep.address());
}

void Conn::switchToH2(std::string initial, std::optional<Request> upgrade, std::string settings) {
    knowAddrs();
    // The session takes the socket over as it is, on this connection's loop
    // and strand; it reports its end as this connection's end. It holds the
    // connection weakly: the connection holds the session, and a stop that
    // drops the connection before the session ends must not leave the two
    // keeping each other alive.
    auto ended = [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lk(self->mu_);
            self->state_ = State::Closed;
        }
        self->srv_->remove(self.get());
    };
    std::shared_ptr<H2Conn> h2;
    bool shut;
    {
        std::lock_guard lk(mu_);
        h2 = std::make_shared<H2Conn>(srv_, strand_, std::move(sock_), remote_addr_, local_addr_, std::move(ended));
        fd_closed_ = true;  // the session owns the socket now
        h2_ = h2;
        state_ = State::H2;
        shut = shut_;
    }
    h2->Start(std::move(initial), std::move(upgrade), std::move(settings));
    if (shut) h2->ForceClose();
}

void Conn::lingerClose() {
    // Closing with unread input makes the kernel reset the connection, which
    // can destroy the answer in flight: half-close and let the client finish.
    // The request could not be parsed, so its end is the client's close.
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    setState(State::Draining);
    const auto deadline = Clock::now() + kLingerTime;
    DeadlineStream stream(*this, deadline, kLingerIdle);
    char scratch[16384];
    size_t total = 0;
    while (total < kLingerBytes) {
        size_t n = stream.read_some(asio::buffer(scratch), ec);
        if (ec || n == 0) break;
        total += n;
    }
}

void Conn::closeSocket() {
    std::lock_guard lk(mu_);
    state_ = State::Closed;
    if (fd_closed_) return;
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
    fd_closed_ = true;
}

bool Conn::CloseIfIdle() {
    std::shared_ptr<H2Conn> h2;
    {
        std::lock_guard lk(mu_);
        if (state_ == State::H2) {
            h2 = h2_;
        } else {
            if (state_ == State::Draining && !fd_closed_) {
                // The answer is out; what is left is dropping the request body.
                shut_ = true;
                platform::ShutdownSocket(sock_.native_handle());
                return true;
            }
            if (state_ != State::Idle || fd_closed_) return state_ == State::Closed;
            // Bytes already waiting mean a request is on its way: let it be
            // served.
            if (platform::BytesWaiting(sock_.native_handle())) return false;
            shut_ = true;
            platform::ShutdownSocket(sock_.native_handle());
            return true;
        }
    }
    return h2->CloseIfIdle();
}

void Conn::BeginStop() {
    std::shared_ptr<H2Conn> h2;
    {
        std::lock_guard lk(mu_);
        h2 = h2_;
    }
    if (h2) h2->BeginStop();
}

void Conn::ForceClose() {
    std::shared_ptr<H2Conn> h2;
    {
        std::lock_guard lk(mu_);
        shut_ = true;
        if (state_ == State::H2) {
            h2 = h2_;
        } else if (!fd_closed_) {
            platform::ShutdownSocket(sock_.native_handle());
        }
    }
    if (h2) h2->ForceClose();
}

}  // namespace httpserver::detail

// Cleartext HTTP/2 session on one connection. The session lives on the
// strand of the connection it came from, on that connection's event loop;
// each stream's handler runs in a coroutine of its own on the same strand,
// so a waiting stream holds no thread and a session no thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nghttp2/nghttp2.h>

#include "common/httpserver/internal.hpp"

namespace httpserver::detail {

struct H2Stream;

// Owners of nghttp2's objects.
struct H2SessionDel {
    void operator()(nghttp2_session* s) const { nghttp2_session_del(s); }
};
using H2SessionPtr = std::unique_ptr<nghttp2_session, H2SessionDel>;

// UpgradeSettingsAcceptable reports whether a session would take |settings|,
// the decoded HTTP2-Settings of an Upgrade request.
bool UpgradeSettingsAcceptable(std::string_view settings);

class H2Conn : public std::enable_shared_from_this<H2Conn> {
public:
    using Strand = asio::strand<asio::io_context::executor_type>;

    // The session takes over |sock|, which belongs to |strand|'s loop;
    // |remote| and |local| are the connection's address texts. |on_end|
    // runs on the strand once the socket is closed and every handler has
    // finished.
    H2Conn(std::shared_ptr<Server::Impl> srv, Strand strand, tcp::socket sock, std::string remote,
           std::string local, std::function<void()> on_end);
    ~H2Conn();

    // Start begins the session, on the strand: |initial| holds bytes already
    // read from the client; |upgrade| is the HTTP/1.1 request that asked for
    // the switch (answered on stream 1) with its decoded |settings|.
    void Start(std::string initial, std::optional<Request> upgrade, std::string settings);

    // From any thread.
    bool CloseIfIdle();
    void BeginStop();
    void ForceClose();

private:
    friend struct H2Stream;
    friend struct H2Callbacks;
    friend class H2Response;
    friend class H2Body;

    // The rest runs on the strand only.
    bool setUp();
    std::shared_ptr<H2Stream> newStream(int32_t id);
    void startHandler(const std::shared_ptr<H2Stream>& s);
    void handlerMain(const std::shared_ptr<H2Stream>& s, Request& req);
    void handlerDone(const std::shared_ptr<H2Stream>& s, bool ok);
    void consumed(H2Stream& s, size_t n);
    void resumeData(H2Stream& s);
    void forget(int32_t id);
    // bodyTimedOut ends a stream whose body stopped coming: 408 when its
    // answer has not begun, else a reset.
    void bodyTimedOut(H2Stream& s);
    // outPending marks |s| as having output queued; watchStalls resets the
    // streams whose queued output the client has taken nothing of for the
    // write time-out.
    void outPending(H2Stream& s);
    void watchStalls();
    void doRead();
    void onSendTimeout(uint64_t gen);
    void onRead(const boost::system::error_code& ec, size_t n);
    void doSend();
    void maybeClose();
    void closeSocket();
    void goAway();
    // takeReset counts a stream reset by the client; false once the
    // allowance is spent (the connection then ends).
    bool takeReset();

    std::shared_ptr<Server::Impl> srv_;  // declared first: the loop outlives the socket and timers
    Strand strand_;
    tcp::socket sock_;
    const tcp::socket::native_handle_type fd_;
    std::mutex fd_mu_;
    bool fd_closed_ = false;  // guarded by fd_mu_

    H2SessionPtr session_;
    std::map<int32_t, std::shared_ptr<H2Stream>> streams_;
    std::atomic<int> busy_{0};  // open streams, readable from other threads
    int handlers_ = 0;
    bool writing_ = false;
    bool session_done_ = false;
    bool stopping_ = false;
    bool goaway_sent_ = false;
    std::chrono::milliseconds body_timeout_{0};
    std::chrono::milliseconds write_timeout_{0};
    // Cuts a socket write off that makes no progress for the write time-out.
    asio::steady_timer send_timer_;
    uint64_t send_gen_ = 0;
    // Wakes watchStalls while some stream has output queued.
    asio::steady_timer stall_timer_;
    bool stall_armed_ = false;
    std::function<void()> on_end_;
    std::string wbuf_;
    char rbuf_[16384];
    std::string remote_, local_;
    HeadLimits head_limits_;  // set before the session reads
    // Stream resets by the client: a bucket of reset_burst_ (0: no limit)
    // that refills at reset_rate_ a second.
    uint64_t reset_burst_ = 0, reset_rate_ = 0;
    double reset_tokens_ = 0;
    std::chrono::steady_clock::time_point reset_refilled_;
};

}  // namespace httpserver::detail

// Engine internals shared by the listener, the HTTP/1.1 connection and the
// HTTP/2 session. Only files of this folder include it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "common/httpserver/http1.hpp"
#include "common/httpserver/server.hpp"

namespace for_common {
class CancelSignal;
}

namespace httpserver {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace detail {

class H2Conn;

// Conn is one accepted connection. It starts as HTTP/1.1 and may become an
// HTTP/2 session (prior knowledge or Upgrade). While it waits for a request
// it holds only its socket and buffer; each run of requests is served by a
// coroutine on the connection's strand, which ends when the connection is
// idle again.
class Conn : public std::enable_shared_from_this<Conn> {
public:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    // Loop |loop| of the server runs every handler of the connection; |sock| belongs to it.
    Conn(std::shared_ptr<Server::Impl> srv, size_t loop, tcp::socket sock);
    ~Conn();

    // Start begins serving; the connection unregisters itself at its end.
    void Start();

    // The connection's place in Server::Impl::conns; guarded by its mu.
    size_t slot = SIZE_MAX;

    // readSome reads what is there, waiting (in the coroutine) at most until
    // the earlier of |deadline| and |idle| from now; timed_out when it ran out.
    size_t readSome(asio::mutable_buffer b, Deadline deadline, std::chrono::milliseconds idle,
                    boost::system::error_code& ec);
    // writeAll writes every buffer; false once the client is gone, or when
    // it took nothing for the write time-out.
    bool writeAll(const std::vector<asio::const_buffer>& bufs);
    // watchClose fires |cancel| when the client closes the connection while
    // the handler runs; armed once the request body is in. unwatchClose
    // ends the watch.
    void watchClose(const std::shared_ptr<for_common::CancelSignal>& cancel);
    void unwatchClose();

    // CloseIfIdle closes the connection when no request is in progress on it
    // and reports whether it did.
    bool CloseIfIdle();
    // BeginStop tells the connection that the server is stopping.
    void BeginStop();
    // ForceClose cuts the connection at once.
    void ForceClose();

private:
    // Draining: the answer is out and the rest of the request body is being
    // read and dropped; a stop may close such a connection at once.
    enum class State { Idle, Active, Draining, H2, Closed };

    void armCutOff(std::chrono::steady_clock::time_point until);
    void disarmCutOff();
    Deadline headDeadline() const;
    void waitIdle();
    void onWake(const boost::system::error_code& ec);
    void serve();
    void finish();
    bool serveOne(class Http1Context& ctx);
    // readHead reads until the head is whole and parses it (|ec| as the
    // parser or the socket left it); false when it passed the head limits.
    bool readHead(class Http1Context& ctx, boost::system::error_code& ec);
    bool detectPreface(std::string& lead, Deadline deadline);
    void knowAddrs();
    // switchToH2 hands the socket to an HTTP/2 session on this connection's strand.
    void switchToH2(std::string initial, std::optional<Request> upgrade, std::string settings);
    void lingerClose();
    void onWatch(const boost::system::error_code& ec, uint64_t gen,
                 const std::shared_ptr<for_common::CancelSignal>& cancel);
    void lingerCloseBody(class Http1Context& ctx, std::chrono::steady_clock::time_point deadline);
    bool discardBody(class Http1Context& ctx, size_t limit, std::chrono::steady_clock::time_point deadline);
    void setState(State s);
    void closeSocket();

    std::shared_ptr<Server::Impl> srv_;  // declared first: outlives the socket
    size_t loop_;
    tcp::socket sock_;
    asio::strand<asio::io_context::executor_type> strand_;
    // Used on the strand only.
    // Cuts a wait on the socket off at a deadline: the first request's idle
    // wait and the timed reads, which never overlap.
    asio::steady_timer cut_timer_;
    uint64_t cut_gen_ = 0;
    bool cut_off_ = false;  // the last armed cut-off fired
    boost::beast::flat_buffer buf_;
    bool first_ = true;
    bool addrs_known_ = false;
    std::string remote_addr_, local_addr_;
    Deadline deadline_;
    std::chrono::milliseconds header_timeout_{0};
    HeadLimits head_limits_;
    std::chrono::milliseconds body_timeout_{0};
    std::chrono::milliseconds write_timeout_{0};
    bool watching_ = false;
    uint64_t watch_gen_ = 0;
    std::mutex mu_;
    State state_ = State::Idle;
    bool shut_ = false;      // the socket was shut down from outside
    bool fd_closed_ = false;
    std::shared_ptr<H2Conn> h2_;
    friend class Http1Context;
    friend class Response;
};

// AddrText renders an endpoint as "ip:port" ("[ip]:port" for IPv6), with
// IPv4-mapped addresses shown as plain IPv4.
std::string AddrText(const tcp::endpoint& ep);
std::string IpText(const asio::ip::address& a);

// SplitTarget fills path and query from target.
void SplitTarget(Request& r);


// ConnTable holds the open connections in slots that are reused, so that
// adding or removing one costs the same however many are open (a close
// must not scan every connection under the server's lock).
class ConnTable {
public:
    void add(std::shared_ptr<Conn> c);
    // remove drops |c|; false when it was no longer held.
    bool remove(Conn* c);
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::vector<std::shared_ptr<Conn>> snapshot() const;
    // takeAll empties the table and returns what it held.
    std::vector<std::shared_ptr<Conn>> takeAll();

private:
    std::vector<std::shared_ptr<Conn>> slots_;
    std::vector<size_t> free_;
    size_t count_ = 0;
};

}  // namespace detail

struct Server::Impl {
    Impl(Handler h, bool h2);

    Handler handler;
    bool h2c;

    // The event loops, one per loop thread. Each connection stays on the loop
    // that accepted it, so its handlers never hop between threads; the first
    // loop also runs the accepts.
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::unique_ptr<std::atomic<size_t>[]> loop_conns;  // open connections per loop
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
    size_t live_loops = 1;  // the loops that have a thread; set before the first accept
    size_t next_loop = 0;   // accept handler only
    // pickLoop chooses the loop for the next connection: the one with the
    // fewest, so that connections spread over the loops.
    size_t pickLoop();
    asio::io_context& ioc() { return *loops.front(); }
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> retry_timer;

    std::mutex mu;
    std::condition_variable cv;
    bool stopping = false;
    bool accept_done = false;  // the accept loop has ended
    int bound_port = 0;
    common::Error serve_error;
    detail::ConnTable conns;
    Server::Limits limits;
    MemoryBudget body_budget;
    std::chrono::steady_clock::time_point last_cap_log{};

    bool isStopping() {
        std::lock_guard lk(mu);
        return stopping;
    }
    void startAccept(std::shared_ptr<Impl> self);
    // onAccepted takes one accept's outcome; false ends accepting (stopping,
    // a failure, or a retry that restarts it later).
    bool onAccepted(const std::shared_ptr<Impl>& self, const boost::system::error_code& ec, size_t loop,
                    tcp::socket sock);
    // endAccepting marks the accept loop as over and wakes Serve.
    void endAccepting();
    void remove(detail::Conn* c);
};

}  // namespace httpserver

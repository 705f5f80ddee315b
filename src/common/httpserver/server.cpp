#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "common/httpserver/internal.hpp"
#include "common/logging.hpp"

namespace httpserver {

const common::Error DeadlineExceededError = common::Error::New("context deadline exceeded");

namespace {

// Accept failures that pass (too many open files, a peer that gave up while
// queued): wait and accept again instead of ending the server.
bool transientAcceptError(const boost::system::error_code& ec) {
    namespace e = asio::error;
    return ec == e::connection_aborted || ec == e::no_descriptors || ec == e::no_buffer_space ||
           ec == e::no_memory || ec == e::interrupted || ec == e::try_again ||
           ec == boost::system::errc::too_many_files_open_in_system ||
           ec == boost::system::errc::connection_reset;
}

}  // namespace

unsigned LoopCount() { return std::max(1u, std::thread::hardware_concurrency()); }

Server::Impl::Impl(Handler h, bool h2) : handler(std::move(h)), h2c(h2) {
    // The hint says one thread runs each loop, so that Asio keeps the
    // handlers a loop posts to itself in a private queue.
    const unsigned n = LoopCount();
    for (unsigned i = 0; i < n; ++i) loops.push_back(std::make_unique<asio::io_context>(1));
    loop_conns = std::make_unique<std::atomic<size_t>[]>(n);
}

size_t Server::Impl::pickLoop() {
    // Ties go round, starting after the last choice.
    size_t best = next_loop;
    for (size_t k = 0; k < live_loops; ++k) {
        const size_t i = (next_loop + k) % live_loops;
        if (loop_conns[i].load(std::memory_order_relaxed) < loop_conns[best].load(std::memory_order_relaxed)) best = i;
    }
    next_loop = (best + 1) % live_loops;
    return best;
}

void Server::Impl::startAccept(std::shared_ptr<Impl> self) {
    // The loop is chosen as the accept starts, the one with the fewest
    // connections then; the new socket belongs to it from the start.
    const size_t loop = pickLoop();
    acceptor->async_accept(asio::any_io_executor(loops[loop]->get_executor()),
                           [this, self, loop](boost::system::error_code ec, tcp::socket sock) {
                               if (onAccepted(self, ec, loop, std::move(sock))) startAccept(self);
                           });
}

bool Server::Impl::onAccepted(const std::shared_ptr<Impl>& self, const boost::system::error_code& ec, size_t loop,
                              tcp::socket sock) {
    if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor->is_open()) {
            endAccepting();
            return false;
        }
        if (transientAcceptError(ec)) {
            retry_timer.emplace(ioc(), std::chrono::milliseconds(50));
            retry_timer->async_wait([this, self](boost::system::error_code tec) {
                if (!tec && acceptor && acceptor->is_open()) startAccept(self);
            });
            return false;
        }
        {
            std::lock_guard lk(mu);
            serve_error = common::Errorf("accept tcp: {}", ec.message());
            boost::system::error_code ignored;
            acceptor->close(ignored);
        }
        endAccepting();
        return false;
    }
    {
        std::unique_lock lk(mu);
        if (stopping) {
            lk.unlock();
            endAccepting();
            return false;  // the socket closes with it
        }
        if (limits.max_conns > 0 && conns.size() >= limits.max_conns) {
            // Over the cap the connection is closed unread: answering it
            // would take the thread and buffers the cap exists to bound.
            const auto now = std::chrono::steady_clock::now();
            const bool log = now - last_cap_log >= std::chrono::seconds(10);
            if (log) last_cap_log = now;
            const size_t cap = limits.max_conns;
            lk.unlock();
            boost::system::error_code ignored;
            sock.close(ignored);
            if (log)
                logging::Warn->Logf("接続数が上限(%d)に達しているため、新しい接続を閉じました。",
                                    static_cast<int64_t>(cap));
            return true;
        }
    }
    auto conn = std::make_shared<detail::Conn>(self, loop, std::move(sock));
    {
        std::lock_guard lk(mu);
        if (stopping) return false;  // conn's socket closes with it
        conns.add(conn);
    }
    conn->Start();
    return true;
}

void Server::Impl::endAccepting() {
    std::lock_guard lk(mu);
    accept_done = true;
    cv.notify_all();
}

size_t Server::OpenConnections() const {
    std::lock_guard lk(impl_->mu);
    return impl_->conns.size();
}

void Server::Impl::remove(detail::Conn* c) {
    std::lock_guard lk(mu);
    conns.remove(c);
    cv.notify_all();
}

namespace detail {

void ConnTable::add(std::shared_ptr<Conn> c) {
    size_t i;
    if (free_.empty()) {
        i = slots_.size();
        slots_.push_back(nullptr);
    } else {
        i = free_.back();
        free_.pop_back();
    }
    c->slot = i;
    slots_[i] = std::move(c);
    ++count_;
}

bool ConnTable::remove(Conn* c) {
    const size_t i = c->slot;
    if (i >= slots_.size() || slots_[i].get() != c) return false;
    c->slot = SIZE_MAX;
    free_.push_back(i);
    --count_;
    slots_[i].reset();  // last: it may hold the last reference to c
    return true;
}

std::vector<std::shared_ptr<Conn>> ConnTable::snapshot() const {
    std::vector<std::shared_ptr<Conn>> out;
    out.reserve(count_);
    for (const auto& c : slots_)
        if (c) out.push_back(c);
    return out;
}

std::vector<std::shared_ptr<Conn>> ConnTable::takeAll() {
    std::vector<std::shared_ptr<Conn>> out = snapshot();
    for (auto& c : out) c->slot = SIZE_MAX;
    slots_.clear();
    free_.clear();
    count_ = 0;
    return out;
}

}  // namespace detail

Server::Server(Handler handler, bool h2c) : impl_(std::make_shared<Impl>(std::move(handler), h2c)) {}

void Server::SetLimits(const Limits& limits) {
    std::lock_guard lk(impl_->mu);
    impl_->limits = limits;
    impl_->body_budget.SetLimit(limits.body_memory);
}

Server::~Server() {
    Close();
}

common::Error Server::Listen(int64_t port) {
    if (impl_->isStopping()) return {};
    if (port < 0 || port > 65535) return common::Errorf("listen tcp: address {}: invalid port", port);
    auto p = static_cast<unsigned short>(port);
    boost::system::error_code ec;
    tcp::acceptor acc(impl_->ioc());
    // One dual-stack socket serves IPv6 and IPv4; fall back to IPv4 alone
    // where the system has no IPv6.
    acc.open(tcp::v6(), ec);
    tcp::endpoint ep(asio::ip::address_v6::any(), p);
    if (!ec) {
        acc.set_option(asio::ip::v6_only(false), ec);
        ec.clear();
    } else {
        ec.clear();
        acc.open(tcp::v4(), ec);
        ep = tcp::endpoint(asio::ip::address_v4::any(), p);
        if (ec) return common::Errorf("listen tcp :{}: socket: {}", port, ec.message());
    }
    acc.set_option(asio::socket_base::reuse_address(true), ec);
    ec.clear();
    acc.bind(ep, ec);
    if (ec) return common::Errorf("listen tcp :{}: bind: {}", port, ec.message());
    acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return common::Errorf("listen tcp :{}: listen: {}", port, ec.message());
    std::lock_guard lk(impl_->mu);
    if (impl_->stopping) return {};
    impl_->bound_port = acc.local_endpoint(ec).port();
    impl_->acceptor.emplace(std::move(acc));
    return {};
}

int Server::port() const {
    std::lock_guard lk(impl_->mu);
    return impl_->bound_port;
}

namespace {

// stopAcceptingNow closes the acceptor where no loop runs to do it.
void stopAcceptingNow(Server::Impl& impl) {
    boost::system::error_code ec;
    if (impl.acceptor) impl.acceptor->close(ec);
}

}  // namespace

common::Error Server::Serve() {
    {
        // Each loop keeps running while the server accepts, even with no
        // connection of its own yet; after that, until its last connection
        // ends, which may be after Serve returned. Taken under the same lock
        // as the stop check, so that a stop either comes first or lets go.
        std::lock_guard lk(impl_->mu);
        if (impl_->stopping || !impl_->acceptor) return {};
        for (auto& l : impl_->loops) impl_->keep_running.push_back(asio::make_work_guard(*l));
    }
    size_t started = 0;
    for (; started < impl_->loops.size(); ++started) {
        try {
            std::thread([self = impl_, started] { self->loops[started]->run(); }).detach();
        } catch (const std::system_error& e) {
            if (started > 0) break;  // fewer threads: the loops that run take every connection
            std::lock_guard lk(impl_->mu);
            impl_->keep_running.clear();
            stopAcceptingNow(*impl_);
            return common::Errorf("serve: cannot start the event loop: {}", e.what());
        }
    }
    impl_->live_loops = started;
    {
        // Accepting starts on the first loop's thread, which is where a stop
        // closes the acceptor: queued before a stop lets the loops go, it
        // always runs, and never at the same time as that close.
        std::lock_guard lk(impl_->mu);
        if (!impl_->stopping) asio::post(impl_->ioc(), [self = impl_] { self->startAccept(self); });
    }
    std::unique_lock lk(impl_->mu);
    impl_->cv.wait(lk, [&] { return impl_->accept_done; });
    return impl_->serve_error;
}

namespace {

void stopAccepting(Server::Impl& impl) {
    asio::post(impl.ioc(), [&impl] {
        boost::system::error_code ec;
        if (impl.acceptor) impl.acceptor->close(ec);
        if (impl.retry_timer) impl.retry_timer->cancel();
        impl.endAccepting();
    });
    // The loops now run only while they have work: their connections.
    std::lock_guard lk(impl.mu);
    impl.keep_running.clear();
}

std::vector<std::shared_ptr<detail::Conn>> snapshot(Server::Impl& impl) {
    std::lock_guard lk(impl.mu);
    return impl.conns.snapshot();
}

}  // namespace

common::Error Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
    {
        std::lock_guard lk(impl_->mu);
        impl_->stopping = true;
    }
    stopAccepting(*impl_);
    for (auto& c : snapshot(*impl_)) c->BeginStop();
    for (;;) {
        for (auto& c : snapshot(*impl_)) {
            if (c->CloseIfIdle()) {
                std::lock_guard lk(impl_->mu);
                impl_->conns.remove(c.get());
            }
        }
        std::unique_lock lk(impl_->mu);
        if (impl_->conns.empty()) return {};
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return DeadlineExceededError;
        // Connections report when they end; the poll also catches idle ones
        // that finished a request meanwhile.
        impl_->cv.wait_until(lk, std::min(deadline, now + std::chrono::milliseconds(20)));
    }
}

void Server::Close() {
    std::vector<std::shared_ptr<detail::Conn>> conns;
    {
        std::lock_guard lk(impl_->mu);
        impl_->stopping = true;
        conns = impl_->conns.takeAll();
    }
    stopAccepting(*impl_);
    for (auto& c : conns) c->ForceClose();
}

}  // namespace httpserver

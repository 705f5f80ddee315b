#include "common/fiber.hpp"

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#include <poll.h>
#include <boost/asio/posix/stream_descriptor.hpp>
#endif

#include "common/fiber_asio.hpp"

#if defined(BOOST_USE_UCONTEXT)
// The sanitizer builds switch stacks through ucontext, whose per-thread record
// lives in the compiled library only when that was built for ucontext too;
// Debian's is built for the assembly switch.
namespace boost::context::detail {
fiber_activation_record*& fiber_activation_record::current() noexcept {
    thread_local fiber_activation_record main_record;  // the thread's own context
    thread_local fiber_activation_record* current_rec = &main_record;
    return current_rec;
}
}  // namespace boost::context::detail
#endif

namespace fiber {

namespace asio = boost::asio;

namespace {

thread_local Yield* t_current = nullptr;

// Deep enough for the request path with libcurl and TLS under it; a guard
// page turns an overflow into a clean fault instead of corruption.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackSize = size_t{1} << 20;
#else
constexpr size_t kStackSize = size_t{256} << 10;
#endif
constexpr size_t kPooledStacks = 64;

std::mutex g_stack_mu;
std::vector<boost::context::stack_context>& freeStacks() {
    static auto* v = new std::vector<boost::context::stack_context>();  // outlives every coroutine
    return *v;
}

#ifdef _WIN32
// Windows has no descriptor type; a socket object over the handle serves to wait.
using Waitable = asio::ip::tcp::socket;
bool assignTo(Waitable& w, Socket fd) {
    boost::system::error_code ec;
    w.assign(asio::ip::tcp::v4(), static_cast<Waitable::native_handle_type>(fd), ec);
    return !ec;
}
#else
using Waitable = asio::posix::stream_descriptor;
bool assignTo(Waitable& w, Socket fd) {
    boost::system::error_code ec;
    w.assign(fd, ec);
    return !ec;
}
#endif

bool pollWait(std::span<Interest> fds, Deadline deadline) {
    std::vector<pollfd> p(fds.size());
    for (size_t i = 0; i < fds.size(); ++i) {
        p[i].fd = static_cast<decltype(p[i].fd)>(fds[i].fd);
        p[i].events = static_cast<short>(((fds[i].events & kRead) ? POLLIN : 0) | ((fds[i].events & kWrite) ? POLLOUT : 0));
    }
    for (;;) {
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return false;
            timeout = static_cast<int>(std::min<int64_t>(left, INT_MAX));
        }
        if (p.empty()) {
            if (!deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
            return false;
        }
#ifdef _WIN32
        const int r = ::WSAPoll(p.data(), static_cast<ULONG>(p.size()), timeout);
#else
        const int r = ::poll(p.data(), p.size(), timeout);
        if (r < 0 && errno == EINTR) continue;
#endif
        if (r < 0) {
            // Let the caller's next call on the sockets report the failure.
            for (auto& f : fds) f.ready = f.events;
            return true;
        }
        if (r == 0) continue;  // the deadline check above decides
        bool any = false;
        for (size_t i = 0; i < fds.size(); ++i) {
            short got = 0;
            if (p[i].revents & (POLLIN | POLLHUP)) got |= kRead;
            if (p[i].revents & POLLOUT) got |= kWrite;
            // A failed or hung-up socket is ready for whatever was asked.
            if (p[i].revents & (POLLERR | POLLNVAL | POLLHUP)) got = fds[i].events;
            fds[i].ready = static_cast<short>(got & fds[i].events);
            any = any || fds[i].ready;
        }
        if (any) return true;
    }
}

struct WaitState {
    explicit WaitState(const asio::any_io_executor& ex) : wake(ex) {}
    asio::steady_timer wake;
    bool done = false;
    std::vector<short> ready;
};

}  // namespace

[[gnu::noinline]] Yield* Current() { return t_current; }
[[gnu::noinline]] void SetCurrent(Yield* y) { t_current = y; }

bool Active() { return Current() != nullptr; }

Scope::Scope(Yield& y) : prev_(Current()) { SetCurrent(&y); }
Scope::~Scope() { SetCurrent(prev_); }

Suspension::Suspension() : y_(Current()) { SetCurrent(nullptr); }
Suspension::~Suspension() { SetCurrent(y_); }

boost::context::stack_context StackPool::allocate() {
    {
        std::lock_guard lk(g_stack_mu);
        auto& v = freeStacks();
        if (!v.empty()) {
            auto sc = v.back();
            v.pop_back();
            return sc;
        }
    }
    return boost::context::protected_fixedsize_stack(kStackSize).allocate();
}

void StackPool::deallocate(boost::context::stack_context& sc) noexcept {
    {
        std::lock_guard lk(g_stack_mu);
        auto& v = freeStacks();
        if (v.size() < kPooledStacks) {
            v.push_back(sc);
            return;
        }
    }
    boost::context::protected_fixedsize_stack(kStackSize).deallocate(sc);
}

bool Wait(std::span<Interest> fds, Deadline deadline) {
    for (auto& f : fds) f.ready = 0;
    Yield* y = Current();
    if (!y) return pollWait(fds, deadline);

    const auto ex = y->get_executor();
    auto st = std::make_shared<WaitState>(ex);
    st->ready.assign(fds.size(), 0);
    st->wake.expires_at(deadline.value_or(Clock::time_point::max()));
    std::vector<std::unique_ptr<Waitable>> handles;
    bool at_once = false;
    for (size_t i = 0; i < fds.size(); ++i) {
        auto h = std::make_unique<Waitable>(ex);
        if (!assignTo(*h, fds[i].fd)) {
            st->ready[i] = fds[i].events;
            at_once = true;
            continue;
        }
        auto on = [st, i](short what) {
            return [st, i, what](const boost::system::error_code& ec) {
                if (st->done || ec == asio::error::operation_aborted) return;
                st->ready[i] |= what;
                st->wake.cancel();
            };
        };
        if (fds[i].events & kRead) h->async_wait(Waitable::wait_read, on(kRead));
        if (fds[i].events & kWrite) h->async_wait(Waitable::wait_write, on(kWrite));
        handles.push_back(std::move(h));
    }
    if (!at_once) {
        boost::system::error_code ec;
        Suspension s;
        st->wake.async_wait(s.yield()[ec]);
    }
    st->done = true;
    for (auto& h : handles) {
        // Give the socket back to its owner unclosed; pending waits end aborted.
        boost::system::error_code ec;
#ifdef _WIN32
        h->cancel(ec);
        h->release(ec);
#else
        h->release();
#endif
    }
    bool any = false;
    for (size_t i = 0; i < fds.size(); ++i) {
        fds[i].ready = static_cast<short>(st->ready[i] & fds[i].events);
        any = any || fds[i].ready;
    }
    return any;
}

bool WaitOne(Socket fd, short events, Deadline deadline) {
    Interest i{fd, events, 0};
    return Wait(std::span<Interest>(&i, 1), deadline);
}

void Sleep(Clock::duration d) {
    Yield* y = Current();
    if (!y) {
        std::this_thread::sleep_for(d);
        return;
    }
    asio::steady_timer t(y->get_executor(), d);
    boost::system::error_code ec;
    Suspension s;
    t.async_wait(s.yield()[ec]);
}

void Blocking(const std::function<void()>& fn) {
    Yield* y = Current();
    if (!y) {
        fn();
        return;
    }
    struct Done {
        explicit Done(const asio::any_io_executor& ex) : wake(ex, Clock::time_point::max()) {}
        asio::steady_timer wake;
    };
    const auto ex = y->get_executor();
    auto done = std::make_shared<Done>(ex);
    try {
        // The coroutine stays suspended until |fn| has returned, so what |fn|
        // refers to outlives the thread's use of it. The wake-up is posted to
        // the coroutine's strand, so it cannot run before the wait below is
        // in place.
        std::thread([&fn, done, ex] {
            fn();
            asio::post(ex, [done] { done->wake.cancel(); });
        }).detach();
    } catch (const std::system_error&) {
        fn();
        return;
    }
    boost::system::error_code ec;
    Suspension s;
    done->wake.async_wait(s.yield()[ec]);
}

}  // namespace fiber

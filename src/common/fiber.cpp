#include "common/fiber.hpp"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <new>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>

#ifdef _WIN32
#include <winsock2.h>
#include <boost/asio/windows/object_handle.hpp>
#else
#include <cerrno>
#include <poll.h>
#include <boost/asio/posix/stream_descriptor.hpp>
#endif

#include "common/fiber_asio.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define NORVAK_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORVAK_LEAK_CHECKER 1
#endif
#endif
#ifndef NORVAK_LEAK_CHECKER
#define NORVAK_LEAK_CHECKER 0
#endif
#if NORVAK_LEAK_CHECKER
#include <pthread.h>
#include <sanitizer/lsan_interface.h>
#endif

#if defined(BOOST_USE_UCONTEXT) || defined(BOOST_USE_WINFIB)
// The sanitizer builds switch stacks through ucontext, and the Windows build
// through Windows fibers; the per-thread record of either lives in the
// compiled library only when that was built for it too. Debian's is built
// for the assembly switch, and the Windows build has none.
namespace boost::context::detail {
fiber_activation_record*& fiber_activation_record::current() noexcept {
#if defined(BOOST_USE_WINFIB)
    // MinGW frees a thread's thread_local storage before it runs their
    // destructors, so a record destroyed there would write into freed
    // memory. Each thread that ever runs a coroutine (the loop threads, for
    // the life of the process) keeps its small record instead.
    thread_local fiber_activation_record* current_rec = new fiber_activation_record();
#else
    thread_local fiber_activation_record main_record;  // the thread's own context
    thread_local fiber_activation_record* current_rec = &main_record;
#endif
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
// A socket of another library (libcurl's, hiredis') is not lent to Asio: its
// completion port would keep the socket, and handing it back needs a system
// call that wine and older Windows lack. The socket signals an event object
// of its own instead (WSAEventSelect), and Asio waits for that.
using Waitable = asio::windows::object_handle;
bool assignTo(Waitable& w, Socket fd, short events) {
    WSAEVENT ev = ::WSACreateEvent();
    if (ev == WSA_INVALID_EVENT) return false;
    long mask = FD_CLOSE;
    if (events & kRead) mask |= FD_READ | FD_ACCEPT | FD_OOB;
    if (events & kWrite) mask |= FD_WRITE | FD_CONNECT;
    if (::WSAEventSelect(static_cast<SOCKET>(fd), ev, mask) != 0) {
        ::WSACloseEvent(ev);
        return false;
    }
    boost::system::error_code ec;
    w.assign(ev, ec);
    if (ec) {
        ::WSAEventSelect(static_cast<SOCKET>(fd), nullptr, 0);
        ::WSACloseEvent(ev);
        return false;
    }
    return true;
}
#else
using Waitable = asio::posix::stream_descriptor;
bool assignTo(Waitable& w, Socket fd) {
    boost::system::error_code ec;
    w.assign(fd, ec);
    return !ec;
}
#endif

// pollOnce polls |fds| once for up to |timeout| ms (-1: no limit) and sets
// their readiness: 1 when any is ready, 0 when none is, -1 on failure.
int pollOnce(std::span<Interest> fds, std::vector<pollfd>& p, int timeout) {
#ifdef _WIN32
    const int r = ::WSAPoll(p.data(), static_cast<ULONG>(p.size()), timeout);
#else
    const int r = ::poll(p.data(), p.size(), timeout);
#endif
    if (r <= 0) return r < 0 ? -1 : 0;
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
    return any ? 1 : 0;
}

std::vector<pollfd> pollSet(std::span<Interest> fds) {
    std::vector<pollfd> p(fds.size());
    for (size_t i = 0; i < fds.size(); ++i) {
        p[i].fd = static_cast<decltype(p[i].fd)>(fds[i].fd);
        p[i].events = static_cast<short>(((fds[i].events & kRead) ? POLLIN : 0) | ((fds[i].events & kWrite) ? POLLOUT : 0));
    }
    return p;
}

bool pollWait(std::span<Interest> fds, Deadline deadline) {
    std::vector<pollfd> p = pollSet(fds);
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
        const int r = pollOnce(fds, p, timeout);
#ifndef _WIN32
        if (r < 0 && errno == EINTR) continue;
#endif
        if (r < 0) {
            // Let the caller's next call on the sockets report the failure.
            for (auto& f : fds) f.ready = f.events;
            return true;
        }
        if (r > 0) return true;
        // none ready: the deadline check above decides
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

#if NORVAK_LEAK_CHECKER
// While a thread runs a coroutine, the leak checker scans that coroutine's
// stack instead of the thread's own, where the event loop keeps the handlers
// it is about to run; so a thread that runs coroutines makes its own stack a
// root region as well, for as long as it lives.
namespace {
struct ThreadStackRoot {
    void* base = nullptr;
    size_t size = 0;
    ThreadStackRoot() {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
        if (pthread_attr_getstack(&attr, &base, &size) == 0 && base) __lsan_register_root_region(base, size);
        else base = nullptr;
        pthread_attr_destroy(&attr);
    }
    ~ThreadStackRoot() {
        if (base) __lsan_unregister_root_region(base, size);
    }
};
}  // namespace
#endif

Scope::Scope(Yield& y) : prev_(Current()) {
#if NORVAK_LEAK_CHECKER
    thread_local ThreadStackRoot root;
    (void)root;
#endif
    SetCurrent(&y);
}
Scope::~Scope() { SetCurrent(prev_); }

Suspension::Suspension() : y_(Current()) { SetCurrent(nullptr); }
Suspension::~Suspension() { SetCurrent(y_); }

#ifdef _WIN32
// With Windows fibers the system allocates each coroutine's stack, of the
// size given here; this block only holds the coroutine's own record.
static boost::context::stack_context newStack() {
    boost::context::stack_context sc;
    void* base = std::malloc(kStackSize);
    if (!base) throw std::bad_alloc();
    sc.size = kStackSize;
    sc.sp = static_cast<char*>(base) + kStackSize;
    return sc;
}
static void freeStack(boost::context::stack_context& sc) { std::free(static_cast<char*>(sc.sp) - sc.size); }
#else
// Coroutine stacks are mapped, not allocated, so the leak checker would not
// look inside them: an object that only a suspended coroutine (or the one
// running on a loop thread) points at would count as leaked. Each stack is
// therefore a root region of the leak checker while it exists.
#if NORVAK_LEAK_CHECKER
// The lowest page of each stack is its guard.
static size_t guardSize() { return boost::context::stack_traits::page_size(); }
static void* usableStack(const boost::context::stack_context& sc) { return static_cast<char*>(sc.sp) - sc.size + guardSize(); }
#endif
static boost::context::stack_context newStack() {
    auto sc = boost::context::protected_fixedsize_stack(kStackSize).allocate();
#if NORVAK_LEAK_CHECKER
    __lsan_register_root_region(usableStack(sc), sc.size - guardSize());
#endif
    return sc;
}
static void freeStack(boost::context::stack_context& sc) {
#if NORVAK_LEAK_CHECKER
    __lsan_unregister_root_region(usableStack(sc), sc.size - guardSize());
#endif
    boost::context::protected_fixedsize_stack(kStackSize).deallocate(sc);
}
#endif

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
    return newStack();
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
    freeStack(sc);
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
#ifdef _WIN32
        if (!assignTo(*h, fds[i].fd, fds[i].events)) {
#else
        if (!assignTo(*h, fds[i].fd)) {
#endif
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
#ifdef _WIN32
        // The event says that something happened, not what: the socket counts
        // as ready for all that was asked, and a call that finds nothing to do
        // simply waits again.
        h->async_wait(on(fds[i].events));
#else
        if (fds[i].events & kRead) h->async_wait(Waitable::wait_read, on(kRead));
        if (fds[i].events & kWrite) h->async_wait(Waitable::wait_write, on(kWrite));
#endif
        handles.push_back(std::move(h));
    }
#ifdef _WIN32
    // What was ready before the events were attached may not signal them
    // (writability is reported on a change only): one look now.
    if (!at_once) {
        std::vector<Interest> now(fds.begin(), fds.end());
        std::vector<pollfd> p = pollSet(now);
        if (const int r = pollOnce(now, p, 0); r != 0) {
            for (size_t i = 0; i < fds.size(); ++i) st->ready[i] |= r < 0 ? fds[i].events : now[i].ready;
            at_once = true;
        }
    }
#endif
    if (!at_once) {
        boost::system::error_code ec;
        Suspension s;
        st->wake.async_wait(s.yield()[ec]);
    }
    st->done = true;
#ifdef _WIN32
    // Detach the events (the sockets stay non-blocking, as their owners keep
    // them); the handles close their events.
    for (size_t i = 0; i < fds.size(); ++i) ::WSAEventSelect(static_cast<SOCKET>(fds[i].fd), nullptr, 0);
    for (auto& h : handles) {
        boost::system::error_code ec;
        h->cancel(ec);
    }
#else
    for (auto& h : handles) {
        // Give the socket back to its owner unclosed; pending waits end aborted.
        h->release();
    }
#endif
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

void Pass() {
    Yield* y = Current();
    if (!y) return;
    boost::system::error_code ec;
    Suspension s;
    asio::post(y->get_executor(), s.yield()[ec]);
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

// ---------------------------------------------------------------- Event

struct Event::State {
    std::mutex mu;
    std::condition_variable cv;
    bool set = false;
    // A waiting coroutine sleeps on a timer of its own executor, which Set
    // cuts short from there.
    std::optional<asio::steady_timer> timer;
    asio::any_io_executor ex;
    bool coroutine_waits = false;
};

Event::Event() : st_(std::make_shared<State>()) {}

void Event::Set() {
    std::lock_guard lk(st_->mu);
    st_->set = true;
    if (st_->coroutine_waits) asio::post(st_->ex, [st = st_] { st->timer->cancel(); });
    else st_->cv.notify_all();
}

bool Event::Wait(Deadline deadline) {
    State& st = *st_;
    Yield* y = Current();
    std::unique_lock lk(st.mu);
    if (!y) {
        const auto ready = [&] { return st.set; };
        if (deadline) st.cv.wait_until(lk, *deadline, ready);
        else st.cv.wait(lk, ready);
        return std::exchange(st.set, false);
    }
    for (;;) {
        if (st.set) {
            st.set = false;
            return true;
        }
        if (deadline && Clock::now() >= *deadline) return false;
        if (!st.timer) {
            st.ex = y->get_executor();
            st.timer.emplace(st.ex);
        }
        st.timer->expires_at(deadline.value_or(Clock::time_point::max()));
        st.coroutine_waits = true;
        lk.unlock();
        {
            // A cancel meant for an earlier wait only makes this one look again.
            boost::system::error_code ec;
            Suspension s;
            st.timer->async_wait(s.yield()[ec]);
        }
        lk.lock();
        st.coroutine_waits = false;
    }
}

// ---------------------------------------------------------------- SocketWatch

struct SocketWatch::State {
    asio::any_io_executor ex;
    Socket fd;
    std::function<void(short)> on;
    std::unique_ptr<Waitable> w;
    uint64_t gen = 0;  // tells a report of an earlier Arm from the current one
    short armed = 0;
#ifndef _WIN32
    // The socket stays registered with the loop from the first Arm until the
    // watch ends, and a wait once begun is kept until it completes: a socket
    // that serves one request after another costs no registration each time.
    bool read_waits = false, write_waits = false;
#endif

    // release gives the socket back to its owner, unclosed; waits still
    // pending end aborted.
    void release() {
        if (!w) return;
#ifdef _WIN32
        ::WSAEventSelect(static_cast<SOCKET>(fd), nullptr, 0);
        boost::system::error_code ec;
        w->cancel(ec);
#else
        w->release();
        read_waits = write_waits = false;
#endif
        w.reset();
    }
};

SocketWatch::SocketWatch(const asio::any_io_executor& ex, Socket fd, std::function<void(short)> on)
    : st_(std::make_shared<State>()) {
    st_->ex = ex;
    st_->fd = fd;
    st_->on = std::move(on);
}

SocketWatch::~SocketWatch() {
    Disarm();
    st_->release();
}

bool SocketWatch::armed() const { return st_->armed != 0; }

void SocketWatch::Disarm() {
    ++st_->gen;
    st_->armed = 0;
#ifdef _WIN32
    st_->release();
#endif
}

#ifdef _WIN32
void SocketWatch::Arm(short events) {
    Disarm();
    State& st = *st_;
    st.armed = events;
    auto fire = [weak = std::weak_ptr<State>(st_), gen = st.gen](short what) {
        auto s = weak.lock();
        if (!s || s->gen != gen || !s->armed) return;
        s->armed = 0;
        s->release();
        s->on(what);
    };
    auto w = std::make_unique<Waitable>(st.ex);
    if (!assignTo(*w, st.fd, events)) {
        // Let the owner's next call on the socket report what is wrong.
        asio::post(st.ex, [fire, events] { fire(events); });
        return;
    }
    // The event says that something happened, not what (see Wait).
    w->async_wait([fire, events](const boost::system::error_code& ec) {
        if (ec == asio::error::operation_aborted) return;
        fire(events);
    });
    st.w = std::move(w);
    Interest now{st.fd, events, 0};
    std::vector<pollfd> p = pollSet(std::span<Interest>(&now, 1));
    if (const int r = pollOnce(std::span<Interest>(&now, 1), p, 0); r != 0) {
        const short ready = r < 0 ? events : now.ready;
        asio::post(st.ex, [fire, ready] { fire(ready); });
    }
}
#else
void SocketWatch::Arm(short events) {
    State& st = *st_;
    ++st.gen;
    st.armed = events;
    if (!st.w) {
        auto w = std::make_unique<Waitable>(st.ex);
        if (!assignTo(*w, st.fd)) {
            // Let the owner's next call on the socket report what is wrong.
            asio::post(st.ex, [weak = std::weak_ptr<State>(st_), gen = st.gen, events] {
                auto s = weak.lock();
                if (!s || s->gen != gen || !s->armed) return;
                s->armed = 0;
                s->on(events);
            });
            return;
        }
        st.w = std::move(w);
    }
    // A completed wait reports only what the current Arm asks for, once.
    auto report = [weak = std::weak_ptr<State>(st_)](short what) {
        return [weak, what](const boost::system::error_code& ec) {
            auto s = weak.lock();
            if (!s) return;
            (what == kRead ? s->read_waits : s->write_waits) = false;
            if (ec == asio::error::operation_aborted || !(s->armed & what)) return;
            const short asked = s->armed;
            s->armed = 0;
            s->on(ec ? asked : what);
        };
    };
    if ((events & kRead) && !st.read_waits) {
        st.read_waits = true;
        st.w->async_wait(Waitable::wait_read, report(kRead));
    }
    if ((events & kWrite) && !st.write_waits) {
        st.write_waits = true;
        st.w->async_wait(Waitable::wait_write, report(kWrite));
    }
}
#endif

}  // namespace fiber

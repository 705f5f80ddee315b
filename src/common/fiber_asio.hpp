// Coroutines on the event loop: stackful, so that a request's code keeps its
// plain sequential shape while every wait in it (see fiber.hpp) gives the
// thread back to the loop.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/context/stack_context.hpp>

#include "common/fiber.hpp"

namespace fiber {

using Yield = boost::asio::yield_context;

// Current is the yield context of the coroutine running on this thread, or
// null on a plain thread.
Yield* Current();

// Scope binds a coroutine to the thread that runs it; Spawn opens it.
class Scope {
public:
    explicit Scope(Yield& y);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Yield* prev_;
};

// Suspension is held around every point where the coroutine gives up its
// thread: the thread is not the coroutine's meanwhile, and it may well be
// another thread that resumes it.
class Suspension {
public:
    Suspension();
    ~Suspension();
    Suspension(const Suspension&) = delete;
    Suspension& operator=(const Suspension&) = delete;
    Yield& yield() { return *y_; }

private:
    Yield* y_;
};

// StackPool hands out guarded stacks and keeps a few freed ones for reuse, so
// that a coroutine per request costs no mapping of fresh memory.
struct StackPool {
    boost::context::stack_context allocate();
    void deallocate(boost::context::stack_context& sc) noexcept;
};

// SocketWatch reports, on |ex|, when a socket that another library owns (a
// libcurl connection) becomes ready. Each Arm asks for one report, given to
// |on| with what the socket is ready for; the socket is never closed here,
// and the watch must end before its owner closes it.
class SocketWatch {
public:
    SocketWatch(const boost::asio::any_io_executor& ex, Socket fd, std::function<void(short ready)> on);
    ~SocketWatch();
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

    // Arm asks for one report of readiness for |events|, replacing an
    // earlier request that has not been reported.
    void Arm(short events);
    // Disarm drops a request not yet reported.
    void Disarm();
    bool armed() const;

    struct State;

private:
    std::shared_ptr<State> st_;
};

// Spawn runs |f| as a coroutine on |ex| (a strand, so that its handlers never
// run at once). An exception that escapes |f| is dropped with the coroutine.
void SetCurrent(Yield* y);

template <class Executor, class F>
void Spawn(const Executor& ex, F&& f) {
    // The new coroutine may start at once on this thread; whoever called
    // Spawn has the thread back afterwards.
    Yield* caller = Current();
    boost::asio::spawn(
        boost::asio::any_io_executor(ex), std::allocator_arg, StackPool{},
        [f = std::forward<F>(f)](Yield y) mutable {
            Scope scope(y);
            f();
        },
        [](std::exception_ptr) {});
    SetCurrent(caller);
}

}  // namespace fiber

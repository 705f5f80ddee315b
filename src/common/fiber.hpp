// Waiting for sockets and time. Code that runs in a request's coroutine
// (see fiber_asio.hpp) suspends it and leaves the thread to other work; code
// on a plain thread blocks as it always did. Callers need not know which:
// the backend client, the Redis client and the retry waits go through here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace fiber {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

#ifdef _WIN32
using Socket = std::uintptr_t;
#else
using Socket = int;
#endif

inline constexpr short kRead = 1;
inline constexpr short kWrite = 2;

// Interest is one socket to wait for and, after Wait, what it is ready for.
// A socket in error or hung up reads as ready for everything it was asked
// for, so that the caller's next call reports the failure.
struct Interest {
    Socket fd;
    short events = 0;
    short ready = 0;
};

// Active reports whether the caller runs in a coroutine.
bool Active();

// Wait waits until one of |fds| is ready or |deadline| passes; false when
// time ran out first. Without a deadline it waits as long as it takes.
bool Wait(std::span<Interest> fds, Deadline deadline);

// WaitOne waits for one socket; false when time ran out first.
bool WaitOne(Socket fd, short events, Deadline deadline);

// Sleep waits for |d|.
void Sleep(Clock::duration d);

// Pass lets the work that is ready on the calling coroutine's loop run
// first, then goes on; on a plain thread it returns at once.
void Pass();

// Blocking runs |fn|, a call that blocks its thread with no socket to wait
// on (a name lookup), on a thread of its own while the coroutine waits, so
// that the loop's other connections go on meanwhile. On a plain thread, or
// when no thread can be started, |fn| runs in place.
void Blocking(const std::function<void()>& fn);

// Event wakes its one waiter, a coroutine or a plain thread, when Set is
// called from any thread. A Set before the wait is kept for it.
class Event {
public:
    Event();
    // Set marks the event and wakes the waiter.
    void Set();
    // Wait waits until the event is set (and clears it) or |deadline| passes;
    // false when time ran out first.
    bool Wait(Deadline deadline = std::nullopt);

    struct State;

private:
    std::shared_ptr<State> st_;
};

}  // namespace fiber

// The server runner: reads the listener settings, drives setup/route/close,
// serves until an interrupt or termination request and stops gracefully.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/error.hpp"
#include "common/httpserver/handler.hpp"
#include "common/httpserver/mux.hpp"

namespace httpserver {

using SetupFunc = std::function<common::Error()>;
// RouteFunc receives a fresh router and returns the handler to serve.
using RouteFunc = std::function<Handler(Mux& router)>;
using CloseFunc = std::function<void()>;

// DeadlineExceededError is the failure of a graceful stop that ran out of time.
extern const common::Error DeadlineExceededError;

// LoopCount is the number of event loops a server runs: one per core.
unsigned LoopCount();

// Run reads PORT and SHUTDOWN_TIMEOUT_SEC, calls setup, builds the handler
// with route, serves on ":" + port until SIGINT/SIGTERM and stops within the
// time-out. close runs exactly once on every path after setup ran. A listener
// failure ends the process with exit code 1.
common::Error Run(SetupFunc setup, RouteFunc route, CloseFunc close);

// OnGcr reports whether K_SERVICE, K_REVISION and K_CONFIGURATION are all
// non-empty; only then cleartext HTTP/2 is accepted.
bool OnGcr();

// Server is the HTTP engine behind Run: HTTP/1.1 always, cleartext HTTP/2
// (prior knowledge and Upgrade) when enabled. An event loop on one thread per
// core serves every connection, each request (or HTTP/2 stream) in a
// coroutine of its own. Tests drive it directly.
class Server {
public:
    // Limits guard the server against clients that hold connections without
    // making progress. Zero means no limit.
    struct Limits {
        // A request head must be complete this long after its first byte (the
        // first request of a connection: after the connection was accepted).
        // Idle keep-alive connections between requests are not limited.
        std::chrono::milliseconds header_timeout{0};
        // Connections over this count are closed as soon as they are accepted.
        size_t max_conns = 0;
        // A request head may hold this many bytes and fields; over either:
        // 431 (HTTP/2: the stream's answer). HTTP/1.1 counts the head's
        // bytes to its empty line, HTTP/2 the decoded header list (each
        // field's name and value and 32 bytes, as HTTP/2 sizes a header
        // list), checked while it is decoded.
        size_t max_header_bytes = 64 * 1024;
        size_t max_header_fields = 100;
        // HTTP/2: a client may reset this many streams at once, and this many
        // more each second; past that the connection ends (GOAWAY).
        uint64_t h2_reset_burst = 100;
        uint64_t h2_reset_rate = 10;
        // A request body that brings no byte for this long is answered 408
        // and its connection closed (on HTTP/2: its stream ends).
        std::chrono::milliseconds body_timeout{0};
        // An answer of which the client takes nothing for this long ends its
        // connection; on HTTP/2 a stream whose window stays shut is reset.
        std::chrono::milliseconds write_timeout{0};
        // Request bodies that handlers hold in memory, across all
        // connections (see Request::body_budget).
        size_t body_memory = 0;
    };

    Server(Handler handler, bool h2c);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // SetLimits applies |limits| to connections accepted from now on.
    void SetLimits(const Limits& limits);
    // Listen binds all interfaces (IPv6 and IPv4) on |port|. Succeeds without
    // binding when a stop has already begun.
    common::Error Listen(int64_t port);
    // port is the bound port (useful after Listen(0)).
    int port() const;
    // Serve accepts connections until Shutdown or Close; returns the empty
    // error when it ended because of them.
    common::Error Serve();

    // Shutdown stops accepting, closes idle connections and waits for active
    // requests until |deadline|; DeadlineExceededError when time ran out.
    common::Error Shutdown(std::chrono::steady_clock::time_point deadline);
    // Close cuts every remaining connection at once.
    void Close();
    // OpenConnections counts the connections not yet ended.
    size_t OpenConnections() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace httpserver

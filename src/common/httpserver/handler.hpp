// The plain request/response surface that every route handler sees. The HTTP
// transports (HTTP/1.1 and h2c) live behind it; no handler includes Asio,
// Beast or nghttp2. The model is a sequential one: each request runs in a
// coroutine of its own (an HTTP/2 stream too), reads its
// body through BodyReader and writes through ResponseWriter, so a handler may
// stream in both directions. Waits inside a coroutine suspend it and leave
// the thread to other requests; a handler must not block in other ways.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/headers.hpp"

namespace for_common {
class CancelSignal;
}

namespace httpserver {

// MemoryBudget bounds the bytes that requests hold in memory at once, across
// every connection of a server. Safe for concurrent use.
class MemoryBudget {
public:
    // SetLimit sets the bound; 0 means none.
    void SetLimit(size_t bytes) { limit_.store(bytes, std::memory_order_relaxed); }
    size_t limit() const { return limit_.load(std::memory_order_relaxed); }
    size_t used() const { return used_.load(std::memory_order_relaxed); }
    // Take claims |n| bytes; false (and nothing claimed) when they do not fit.
    bool Take(size_t n);
    void Give(size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

private:
    std::atomic<size_t> limit_{0};
    std::atomic<size_t> used_{0};
};

// BodyHold is one request's share of a MemoryBudget: it grows with the body
// held and gives everything back when it ends. A null budget never refuses.
class BodyHold {
public:
    explicit BodyHold(MemoryBudget* budget) : budget_(budget) {}
    ~BodyHold() {
        if (budget_) budget_->Give(held_);
    }
    BodyHold(const BodyHold&) = delete;
    BodyHold& operator=(const BodyHold&) = delete;
    // GrowTo makes the share at least |total| bytes; false when the budget
    // cannot give that much (the share is then unchanged).
    bool GrowTo(size_t total);

private:
    MemoryBudget* budget_;
    size_t held_ = 0;
};

// BodyReader yields the request body as it arrives.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    // Read fills up to |n| bytes and returns how many; 0 means the end of the
    // body or a failure (see failed()).
    virtual size_t Read(char* buf, size_t n) = 0;
    // failed reports whether the body ended by a transport failure rather than
    // its proper end.
    virtual bool failed() const = 0;
};

struct Request {
    std::string method;      // as received, e.g. "GET"
    std::string target;      // request target as received: path and query
    std::string path;        // target up to '?', not decoded
    std::string query;       // raw text after '?', without it
    std::string proto;       // "HTTP/1.1" or "HTTP/2.0"
    common::Headers headers; // as received; Host carries :authority on h2
    std::string host;        // Host header or :authority
    std::optional<uint64_t> content_length;  // declared length, if any
    std::string remote_addr; // peer address and port
    std::string local_addr;  // local address the connection arrived on (no port)
    BodyReader* body = nullptr;  // never null while a handler runs
    // Fired when the client can no longer receive the answer: its HTTP/2
    // stream was reset or closed, or its connection closed. Work done for the
    // request (backend calls) follows it. The server always sets it; null
    // (requests made up elsewhere) never fires.
    std::shared_ptr<for_common::CancelSignal> cancel;
    // The server's budget for bodies held in memory; null: none.
    MemoryBudget* body_budget = nullptr;

    // ReadAll reads the whole body into |out|, up to |limit| bytes. Returns
    // false when the body is longer than |limit| (out then holds limit+1 bytes)
    // or the transport failed.
    bool ReadAll(std::string& out, size_t limit = SIZE_MAX);
};

// ResponseWriter sends the answer. Headers may be changed until the first
// WriteHeader or Write; Write without WriteHeader sends status 200. A body
// that has no Content-Type when the header is sent is labelled
// "text/plain; charset=utf-8" when it is non-empty.
class ResponseWriter {
public:
    virtual ~ResponseWriter() = default;
    virtual common::Headers& headers() = 0;
    virtual void WriteHeader(int status) = 0;
    // Write returns false once the client is gone; later writes are dropped.
    virtual bool Write(std::string_view data) = 0;
    // Flush pushes what is buffered to the client now (event streams use it).
    virtual void Flush() = 0;
};

using Handler = std::function<void(Request&, ResponseWriter&)>;

// WriteText answers with |status|, |body| and the plain-text headers
// "Content-Type: text/plain; charset=utf-8" and "X-Content-Type-Options: nosniff".
void WriteText(ResponseWriter& w, int status, std::string_view body);

}  // namespace httpserver

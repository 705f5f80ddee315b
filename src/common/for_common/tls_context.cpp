// One OpenSSL client context per event loop, shared by its new connections.
//
// libcurl (7.88) makes a new OpenSSL context for every new TLS connection,
// and OpenSSL 3.0 takes 0.2-0.3 ms of CPU for one (algorithm look-ups under
// locks), on the loop's thread; freeing it and the first handshake over it
// cost more again. The build links libcurl's calls to SSL_CTX_new here
// (-Wl,--wrap=SSL_CTX_new, only when libcurl uses OpenSSL): inside a call
// into a loop's multi handle they return a new reference to that loop's
// context, which libcurl then sets up and frees as if it were its own.
//
// Sharing is sound because of what libcurl does to the context: everything
// it sets (options, protocol versions, ALPN, verify mode, the session
// callback) is the same for every backend transfer or is copied into
// the connection when libcurl makes it right afterwards (SSL_new), and the
// loop's trusted roots go in as the verify store, which SSL_new copies too
// (http_loop.cpp, onSslContext): a connection verifies against the roots it
// was made with even when another client's connection on the same loop was
// set up since. Only one thread at a time runs a loop's multi handle, so
// the context is never set up from two threads at once.
#include "common/for_common/tls_context.hpp"

#include <atomic>

#ifdef NORVAK_CURL_OPENSSL

#include <openssl/ssl.h>

extern "C" SSL_CTX* __real_SSL_CTX_new(const SSL_METHOD* method);

namespace for_common::detail {

namespace {
thread_local LoopTlsContext* current = nullptr;
std::atomic<uint64_t> given{0};
}  // namespace

struct LoopTlsContextAccess {
    // take returns a new reference to |loop|'s context, made on first use;
    // null if it cannot be made (the caller then makes its own).
    static SSL_CTX* take(LoopTlsContext& loop) {
        if (!loop.ctx_) loop.ctx_ = __real_SSL_CTX_new(TLS_client_method());
        auto* ctx = static_cast<SSL_CTX*>(loop.ctx_);
        if (!ctx || SSL_CTX_up_ref(ctx) != 1) return nullptr;
        given.fetch_add(1, std::memory_order_relaxed);
        return ctx;
    }
};

LoopTlsContext::~LoopTlsContext() { SSL_CTX_free(static_cast<SSL_CTX*>(ctx_)); }

LoopTlsContext::Use::Use(LoopTlsContext& loop) : previous_(current) { current = &loop; }
LoopTlsContext::Use::~Use() { current = previous_; }

uint64_t SharedTlsContextsGiven() { return given.load(std::memory_order_relaxed); }

}  // namespace for_common::detail

extern "C" SSL_CTX* __wrap_SSL_CTX_new(const SSL_METHOD* method) {
    using for_common::detail::LoopTlsContextAccess;
    // Only libcurl's client contexts inside a loop's call are shared; anything else as asked.
    if (method == TLS_client_method() && for_common::detail::current)
        if (SSL_CTX* ctx = LoopTlsContextAccess::take(*for_common::detail::current)) return ctx;
    return __real_SSL_CTX_new(method);
}

#else

namespace for_common::detail {
LoopTlsContext::~LoopTlsContext() = default;
LoopTlsContext::Use::Use(LoopTlsContext&) : previous_(nullptr) {}
LoopTlsContext::Use::~Use() = default;
uint64_t SharedTlsContextsGiven() { return 0; }
}  // namespace for_common::detail

#endif

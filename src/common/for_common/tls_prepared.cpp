// TLS client contexts made ahead, off the event loops.
//
// libcurl (7.88) makes a new OpenSSL context for every new TLS connection,
// and OpenSSL 3.0 takes 0.2-0.3 ms for one (algorithm look-ups under locks)
// on the loop's thread, where every other connection of the loop waits
// meanwhile. The build links libcurl's calls to SSL_CTX_new here
// (-Wl,--wrap=SSL_CTX_new, only when libcurl uses OpenSSL), and a thread of
// its own makes client contexts ahead once the first TLS connection was
// made. A connection takes a fresh, untouched one, which libcurl then sets
// up as its own exactly as it would have set up one it made; none is ever
// given out twice. With none ready the caller makes its own, as before.
#include "common/for_common/tls_prepared.hpp"

#ifdef NORVAK_CURL_OPENSSL

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

extern "C" SSL_CTX* __real_SSL_CTX_new(const SSL_METHOD* method);

namespace for_common::detail {
namespace {

// A few cover a burst of new connections while the maker catches up.
constexpr size_t kReady = 4;

struct Prepared {
    std::mutex mu;
    std::condition_variable want;  // fewer than kReady are ready
    std::vector<SSL_CTX*> ready;
    std::atomic<uint64_t> taken{0};

    void start() {
        try {
            std::thread([this] { make(); }).detach();
        } catch (const std::system_error&) {
            // No thread: every connection makes its own context, as without this.
        }
    }

    // take hands out a ready context and has the maker replace it; null when
    // none is ready.
    SSL_CTX* take() {
        std::lock_guard lk(mu);
        if (ready.empty()) return nullptr;
        SSL_CTX* ctx = ready.back();
        ready.pop_back();
        taken.fetch_add(1, std::memory_order_relaxed);
        want.notify_one();
        return ctx;
    }

    void make() {
        std::unique_lock lk(mu);
        for (;;) {
            want.wait(lk, [this] { return ready.size() < kReady; });
            lk.unlock();
            SSL_CTX* ctx = __real_SSL_CTX_new(TLS_client_method());
            lk.lock();
            if (!ctx) return;  // out of memory: callers make their own
            ready.push_back(ctx);
        }
    }
};

// Lives as long as the process: the maker may still wait on it at exit.
Prepared& prepared() {
    static auto* p = new Prepared();
    return *p;
}

}  // namespace

void PrepareTlsContexts() {
    // Started once; every later new connection only reads the guard.
    [[maybe_unused]] static const bool started = (prepared().start(), true);
}

uint64_t PreparedTlsContextsTaken() { return prepared().taken.load(std::memory_order_relaxed); }

}  // namespace for_common::detail

extern "C" SSL_CTX* __wrap_SSL_CTX_new(const SSL_METHOD* method) {
    // Only the plain client method is made ahead; anything else as asked.
    if (method == TLS_client_method())
        if (SSL_CTX* ctx = for_common::detail::prepared().take()) return ctx;
    return __real_SSL_CTX_new(method);
}

#else

namespace for_common::detail {
void PrepareTlsContexts() {}
uint64_t PreparedTlsContextsTaken() { return 0; }
}  // namespace for_common::detail

#endif

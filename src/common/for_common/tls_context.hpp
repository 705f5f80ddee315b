// Internal to the backend client: the one OpenSSL client context that every
// new TLS connection of an event loop shares (tls_context.cpp says why and how).
#pragma once

#include <cstdint>

namespace for_common::detail {

// LoopTlsContext is a loop's client context, made on its loop's first TLS
// connection and kept until the loop ends (connections still open keep
// their own reference). Where libcurl does not use OpenSSL it does nothing.
class LoopTlsContext {
public:
    LoopTlsContext() = default;
    ~LoopTlsContext();
    LoopTlsContext(const LoopTlsContext&) = delete;
    LoopTlsContext& operator=(const LoopTlsContext&) = delete;

    // Use makes libcurl's new client contexts on this thread, while it
    // lives, references to |loop|'s: around every call into the loop's
    // multi handle.
    class Use {
    public:
        explicit Use(LoopTlsContext& loop);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        LoopTlsContext* previous_;
    };

private:
    friend struct LoopTlsContextAccess;
    void* ctx_ = nullptr;  // SSL_CTX, owned
};

// SharedTlsContextsGiven counts the new TLS connections that took their
// loop's context instead of making one; always 0 where libcurl does not use OpenSSL.
uint64_t SharedTlsContextsGiven();

}  // namespace for_common::detail

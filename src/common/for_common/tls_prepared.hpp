// Internal to the backend client: TLS client contexts made ahead of the
// connections that need them (tls_prepared.cpp says why and how).
#pragma once

#include <cstdint>

namespace for_common::detail {

// PrepareTlsContexts starts making contexts ahead, once per process; the
// first new TLS connection calls it, so that a process that never speaks TLS
// makes none.
void PrepareTlsContexts();

// PreparedTlsContextsTaken counts the new TLS connections that took a
// context made ahead; always 0 where libcurl does not use OpenSSL.
uint64_t PreparedTlsContextsTaken();

}  // namespace for_common::detail

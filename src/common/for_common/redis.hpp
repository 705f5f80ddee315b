// The optional session store connection (Redis), used by the ticket store.
#pragma once

#include <optional>
#include <string>

#include "common/error.hpp"

namespace for_common {

// SetupRedis reads SESSION_HOSTNAME, SESSION_PORT, SESSION_DATABASE,
// SESSION_USERNAME and SESSION_PASSWORD and creates the client; it connects
// lazily on first use.
common::Error SetupRedis();

// CloseRedis closes the pooled connections and drops the client.
void CloseRedis();

// HasRedis reports whether the session store client exists.
bool HasRedis();

// RedisSetEx stores |key| = |value| with an expiry of |seconds| (SET key value EX n).
common::Error RedisSetEx(const std::string& key, const std::string& value, long long seconds);

// RedisGet reads |key|; a missing key is an error.
common::Result<std::string> RedisGet(const std::string& key);

// RedisGetDel reads and deletes |key| in one step (GETDEL, Redis 6.2 and
// later), so that of two callers at once only one gets the value; a missing
// key is an error.
common::Result<std::string> RedisGetDel(const std::string& key);

}  // namespace for_common

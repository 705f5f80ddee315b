// The optional session store connection (Redis), used by the ticket store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.hpp"

namespace for_common {

// RedisSettings say where the session store is and who to be there.
struct RedisSettings {
    std::string host;
    int64_t port = 0;
    int64_t database = 0;
    std::string username;
    std::string password;
};

// RedisClient is a small pool of connections to one server. Connections are
// made on demand (authenticated and switched to the database first),
// returned to the pool after use, and dropped when they fail. Safe to use
// from any thread.
class RedisClient {
public:
    explicit RedisClient(RedisSettings settings);
    ~RedisClient();
    RedisClient(const RedisClient&) = delete;
    RedisClient& operator=(const RedisClient&) = delete;

    // SetEx stores |key| = |value| with an expiry of |seconds| (SET key value EX n).
    common::Error SetEx(const std::string& key, const std::string& value, long long seconds);

    // Get reads |key|; a missing key is an error.
    common::Result<std::string> Get(const std::string& key);

    // GetDel reads and deletes |key| in one step (GETDEL, Redis 6.2 and
    // later), so that of two callers at once only one gets the value; a
    // missing key is an error.
    common::Result<std::string> GetDel(const std::string& key);

    // Close drops the pooled connections; every later command fails. Only
    // the first call does anything.
    void Close();

    class Pool;

private:
    std::unique_ptr<Pool> pool_;
};

using RedisClientPtr = std::shared_ptr<RedisClient>;

// SetupRedis reads SESSION_HOSTNAME, SESSION_PORT, SESSION_DATABASE,
// SESSION_USERNAME and SESSION_PASSWORD and creates the client; it connects
// lazily on first use.
common::Result<RedisClientPtr> SetupRedis();

// CloseRedis closes |client| when there is one (its pooled connections) and
// drops it.
void CloseRedis(RedisClientPtr& client);

}  // namespace for_common

// Temporary: no session store until the Redis client lands. SetupRedis
// fails so that a configured store is never silently ignored.
#include "common/for_common/redis.hpp"

namespace for_common {

common::Error SetupRedis() { return common::Error::New("session store not available in this build"); }
void CloseRedis() {}
bool HasRedis() { return false; }
common::Error RedisSetEx(const std::string&, const std::string&, long long) {
    return common::Error::New("session store not available in this build");
}
common::Result<std::string> RedisGet(const std::string&) {
    return common::Error::New("session store not available in this build");
}

}  // namespace for_common

#include "for_local/entry.hpp"

#include <string>

#include "common/env.hpp"
#include "common/for_common/http_client.hpp"
#include "common/for_common/redis.hpp"
#include "controller/server.hpp"
#include "rest/handler.hpp"
#include "tools/config.hpp"

namespace for_local {

common::Error setup() {
    // The log level is already chosen, and the backend certificate is always
    // verified: these must not reach anything set up below.
    env::Unset("IGNORE_BACKEND_TLS_ERROR");
    env::Unset("LOG_LEVEL");
    env::Unset("PROJECT_ID");

    static constexpr const char* kNames[] = {"HOSTNAME", "PORT", "DATABASE", "USERNAME", "PASSWORD"};
    bool any = false;
    for (const char* name : kNames) {
        std::string value = env::GetStringEnv(std::string("REDIS_") + name, "");
        env::Set(std::string("SESSION_") + name, value);
        any = any || !value.empty();
    }
    if (any) {
        if (auto err = for_common::SetupRedis()) return err;
    }
    if (auto err = for_common::SetupHttpClient()) return err;
    if (auto err = tools::SetupEnv()) return err;
    if (auto err = rest::LoadRelaySettings()) return err;
    if (auto err = controller::LoadTransportSettings()) return err;
    return {};
}

void close() {
    for_common::CloseHttpClient();
    for_common::CloseRedis();
}

}  // namespace for_local

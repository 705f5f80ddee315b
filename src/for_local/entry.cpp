/*
 * Builds the parts of Config in a fixed order at start and closes the two network clients at the
 * end. setup returns at the first error and leaves what it has already made in |config|, from
 * where close can still release it.
 */
#include "for_local/entry.hpp"

#include <string>

#include "common/env.hpp"
#include "common/for_common/http_client.hpp"
#include "common/for_common/redis.hpp"
#include "controller/server.hpp"
#include "for_local/version.hpp"
#include "rest/handler.hpp"

namespace for_local {

common::Error setup(Config& config) {
    // The log level is already chosen, and the backend certificate is always
    // verified: these must not reach anything set up below.
    env::Unset("IGNORE_BACKEND_TLS_ERROR");
    env::Unset("LOG_LEVEL");
    env::Unset("PROJECT_ID");

    static constexpr const char* kNames[] = {"HOSTNAME", "PORT", "DATABASE", "USERNAME", "PASSWORD"};
    bool any = false;
    for (const char* name : kNames) {
        // Values come back trimmed, so one of blanks only counts as not set. Every SESSION_
        // variable is overwritten, even with an empty value, which keeps an inherited one from
        // taking effect.
        std::string value = env::GetStringEnv(std::string("REDIS_") + name, "");
        env::Set(std::string("SESSION_") + name, value);
        any = any || !value.empty();
    }
    // One of the five is enough to require Redis. A port without a host is then a start error, not
    // a silent return to memory.
    if (any) {
        auto redis = for_common::SetupRedis();
        if (!redis.ok()) return redis.error();
        config.redis = *redis;
    }
    // Has to follow the Redis step: the store is given the client here, and a null one means
    // tickets stay in memory.
    config.tickets = std::make_shared<rest::TicketStore>(config.ticketLifetime, config.redis);
    config.tickets->StartSweeper();
    auto http = for_common::SetupHttpClient();
    if (!http.ok()) return http.error();
    config.http = *http;
    // The base URL is kept as given: its form is judged by each request.
    config.backend.baseUrl = env::Get("NORVAK_BASEURL");
    if (config.backend.baseUrl.empty()) return common::Error::New("環境変数 NORVAK_BASEURL が指定されていません。");
    config.backend.identification = std::string(kIdentification);
    auto relay = rest::LoadRelaySettings();
    if (!relay) return relay.error();
    config.routes.relay = *relay;
    auto endpoint = controller::LoadEndpointSettings();
    if (!endpoint) return endpoint.error();
    config.routes.endpoint = std::move(*endpoint);
    config.routes.oauthAuthorizationServer = env::Get("OAUTH_AUTHORIZATION_SERVER");
    config.routes.oauthScopes = env::Get("OAUTH_SCOPES");
    return {};
}

void close(Config& config) {
    for_common::CloseHttpClient(config.http);
    for_common::CloseRedis(config.redis);
}

}  // namespace for_local

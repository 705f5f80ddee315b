/*
 * Runs setup and close against a controlled environment and examines the Config and the variables
 * they leave behind. The EntrySetup fixture clears the variables first, each case sets the few it
 * needs, and TearDown closes whatever setup managed to create. Successful setups use a loopback
 * base URL, which is stored without being contacted; the ticket store case talks to a Redis test
 * server.
 */
#include "for_local/entry.hpp"

#include <optional>

#include <gtest/gtest.h>

#include "common/env.hpp"
#include "common/env_guard_for_test.hpp"
#include "common/for_common/http_client.hpp"
#include "common/for_common/redis_test_server.hpp"

namespace for_local {
namespace {

// Holds the variables setup reads and also the SESSION_ ones it writes. A variable that setup
// newly depends on belongs here too, or the surrounding environment could decide a test.
const char* const kVars[] = {
    "IGNORE_BACKEND_TLS_ERROR", "LOG_LEVEL",        "PROJECT_ID",       "NORVAK_BASEURL",   "REDIS_HOSTNAME",
    "REDIS_PORT",               "REDIS_DATABASE",   "REDIS_USERNAME",   "REDIS_PASSWORD",   "SESSION_HOSTNAME",
    "SESSION_PORT",             "SESSION_DATABASE", "SESSION_USERNAME", "SESSION_PASSWORD", "HTTP_CLIENT_TIMEOUT_SEC",
    "RELAY_MAX_UPLOAD_BYTES",   "MCP_MAX_BATCH_ANSWER_BYTES", "ALLOW_TOOLS", "DENY_TOOLS", "OAUTH_AUTHORIZATION_SERVER",
    "OAUTH_SCOPES",
};

// Each case starts from an environment without the variables setup reads
// and leaves the process environment as it found it.
class EntrySetup : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto* n : kVars) env_.Unset(n);
    }
    // Runs after failed setups and after tests that have closed already, so close has to accept
    // clients that are absent.
    void TearDown() override { close(config_); }
    // Keeps an unset variable (nullopt) apart from one set to an empty string, a difference the
    // first test depends on.
    static std::optional<std::string> get(const char* n) {
        std::string v;
        return env::Lookup(n, &v) ? std::optional<std::string>(v) : std::nullopt;
    }
    env::testing::EnvGuard env_;  // puts back kVars, which setup() itself rewrites
    Config config_;
};

TEST_F(EntrySetup, ClearsVariablesAndBlanksSessionSettings) {
    env_.Set("IGNORE_BACKEND_TLS_ERROR", "true");
    env_.Set("LOG_LEVEL", "debug");
    env_.Set("PROJECT_ID", "p");
    // A leftover value that must be replaced by an empty one although no Redis setting is given.
    env_.Set("SESSION_HOSTNAME", "stale");
    // Blanks are trimmed away, so this does not count as a Redis setting and setup succeeds
    // without a session store.
    env_.Set("REDIS_USERNAME", "   ");
    env_.Set("NORVAK_BASEURL", "http://127.0.0.1:9");
    // An Error is true when it holds a failure, so false here means that setup succeeded.
    EXPECT_FALSE(setup(config_));
    for (auto* n : {"IGNORE_BACKEND_TLS_ERROR", "LOG_LEVEL", "PROJECT_ID"}) EXPECT_FALSE(get(n)) << n;
    for (auto* n : {"SESSION_HOSTNAME", "SESSION_PORT", "SESSION_DATABASE", "SESSION_USERNAME", "SESSION_PASSWORD"})
        EXPECT_EQ(get(n), std::optional<std::string>("")) << n;
}

TEST_F(EntrySetup, CopiesRedisSettingsTrimmedAndConnectsTheStore) {
    // No host name: the session store is configured but cannot be set up.
    env_.Set("REDIS_PORT", " 6379 ");
    env_.Set("REDIS_PASSWORD", "\tsecret\n");
    env_.Set("NORVAK_BASEURL", "http://127.0.0.1:9");
    common::Error err = setup(config_);
    EXPECT_TRUE(err);
    // The copies are checked after a failed setup: they are made before the connection is tried,
    // so they are in place despite the error.
    EXPECT_EQ(get("SESSION_HOSTNAME"), std::optional<std::string>(""));
    EXPECT_EQ(get("SESSION_PORT"), std::optional<std::string>("6379"));
    EXPECT_EQ(get("SESSION_PASSWORD"), std::optional<std::string>("secret"));
}

TEST_F(EntrySetup, TicketsGoToTheConfiguredSessionStore) {
    redistest::Server server;
    ASSERT_GT(server.port(), 0);
    env_.Set("REDIS_HOSTNAME", "127.0.0.1");
    env_.Set("REDIS_PORT", std::to_string(server.port()));
    env_.Set("REDIS_DATABASE", "0");
    env_.Set("NORVAK_BASEURL", "http://127.0.0.1:9");
    ASSERT_FALSE(setup(config_));
    ASSERT_TRUE(config_.redis);
    ASSERT_TRUE(config_.tickets);
    config_.tickets->SetAccessToken("t", "tok");
    // Asks the server itself, which shows that the token is stored in Redis under the bare ticket
    // name.
    EXPECT_EQ(server.Text({"GET", "t"}), "tok");
    // No ticket is counted here, in contrast to the in-memory case further down, where the same
    // call gives 1.
    EXPECT_EQ(config_.tickets->counts().tickets, 0u);
    // A second owner keeps the client object alive after close drops the one in config_, so that
    // it can still be called.
    auto redis = config_.redis;
    close(config_);
    EXPECT_FALSE(config_.redis);
    EXPECT_TRUE(redis->SetEx("k", "v", 10)) << "closed with the server";
}

TEST_F(EntrySetup, MissingBaseUrlFailsAfterTheClientExists) {
    common::Error err = setup(config_);
    EXPECT_EQ(err.message(), "環境変数 NORVAK_BASEURL が指定されていません。");
    // The base URL is checked after the client is made, so the failed setup leaves a client that
    // has to be closed.
    ASSERT_TRUE(config_.http);
    auto http = config_.http;
    close(config_);
    EXPECT_FALSE(config_.http);
    for_common::ClientRequest req;
    req.url = "http://127.0.0.1:9/";
    // The request must be refused by the closed client itself, and the message below tells that
    // apart from a failed connection.
    auto res = http->SendHttp(req, 0);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().message(), "backend HTTP client is closed");
}

TEST_F(EntrySetup, ClientSettingErrorStopsSetup) {
    env_.Set("HTTP_CLIENT_TIMEOUT_SEC", "abc");
    // A valid base URL leaves the malformed timeout as the reason for the failure.
    env_.Set("NORVAK_BASEURL", "http://127.0.0.1:9");
    EXPECT_TRUE(setup(config_));
}

TEST_F(EntrySetup, ReadsTheConfiguration) {
    env_.Set("NORVAK_BASEURL", " http://127.0.0.1:9/base ");
    env_.Set("RELAY_MAX_UPLOAD_BYTES", "5000");
    env_.Set("MCP_MAX_BATCH_ANSWER_BYTES", "-1");
    env_.Set("ALLOW_TOOLS", " query , getUserList,");
    env_.Set("DENY_TOOLS", "sfa");
    env_.Set("OAUTH_AUTHORIZATION_SERVER", "https://auth.example");
    env_.Set("OAUTH_SCOPES", "a b");
    // Must be set before setup, which passes the lifetime to the ticket store when creating it.
    config_.ticketLifetime = std::chrono::seconds(90);
    ASSERT_FALSE(setup(config_));
    // No session store configured: the tickets live in memory, as long as set.
    ASSERT_TRUE(config_.tickets);
    EXPECT_EQ(config_.tickets->tokenLifetime().count(), 90);
    config_.tickets->SetAccessToken("t", "tok");
    EXPECT_EQ(config_.tickets->counts().tickets, 1u);
    EXPECT_EQ(config_.backend.baseUrl, " http://127.0.0.1:9/base ");  // as given, untrimmed
    EXPECT_EQ(config_.backend.identification, "local/windows/amd64/1.0.0");
    // setup does not assign this field, so the value is the default of BackendSettings.
    EXPECT_EQ(config_.backend.retryMax, 3);
    EXPECT_EQ(config_.routes.relay.maxUploadBytes, 5000);
    // The setting of -1 becomes 0, meaning no bound; it must not wrap round to a huge unsigned
    // number.
    EXPECT_EQ(config_.routes.endpoint.maxBatchAnswerBytes, 0u);
    EXPECT_EQ(config_.routes.endpoint.allowTools, (std::vector<std::string>{"query", "getUserList"}));
    EXPECT_EQ(config_.routes.endpoint.denyTools, (std::vector<std::string>{"sfa"}));
    EXPECT_EQ(config_.routes.oauthAuthorizationServer, "https://auth.example");
    EXPECT_EQ(config_.routes.oauthScopes, "a b");
}

TEST_F(EntrySetup, MalformedRouteSettingsStopSetup) {
    env_.Set("NORVAK_BASEURL", "http://127.0.0.1:9");
    env_.Set("RELAY_MAX_UPLOAD_BYTES", "many");
    // rfind with position 0 finds the text only at the very start, so this checks the prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(setup(config_).message().rfind("環境変数RELAY_MAX_UPLOAD_BYTESの値が不正です: ", 0), 0u);
    // The relay settings are read before the endpoint's, so this error has to go before the next
    // one can be reached.
    env_.Unset("RELAY_MAX_UPLOAD_BYTES");
    // Only plain decimal digits are a number here; the exponent form is rejected and not read as 1
    // or 1000.
    env_.Set("MCP_MAX_BATCH_ANSWER_BYTES", "1e3");
    EXPECT_EQ(setup(config_).message().rfind("環境変数MCP_MAX_BATCH_ANSWER_BYTESの値が不正です: ", 0), 0u);
}

}  // namespace
}  // namespace for_local

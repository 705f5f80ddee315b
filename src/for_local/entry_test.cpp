#include "for_local/entry.hpp"

#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "common/env.hpp"
#include "common/for_common/http_client.hpp"

namespace for_local {
namespace {

const char* const kVars[] = {
    "IGNORE_BACKEND_TLS_ERROR", "LOG_LEVEL",        "PROJECT_ID",       "NORVAK_BASEURL",   "REDIS_HOSTNAME",
    "REDIS_PORT",               "REDIS_DATABASE",   "REDIS_USERNAME",   "REDIS_PASSWORD",   "SESSION_HOSTNAME",
    "SESSION_PORT",             "SESSION_DATABASE", "SESSION_USERNAME", "SESSION_PASSWORD", "HTTP_CLIENT_TIMEOUT_SEC",
};

// Each case starts from an environment without the variables setup reads
// and leaves the process environment as it found it.
class EntrySetup : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto* n : kVars) {
            std::string v;
            if (env::Lookup(n, &v)) saved_[n] = v;
            env::Unset(n);
        }
    }
    void TearDown() override {
        close();
        for (auto* n : kVars) {
            auto it = saved_.find(n);
            if (it != saved_.end()) env::Set(n, it->second);
            else env::Unset(n);
        }
    }
    static std::optional<std::string> get(const char* n) {
        std::string v;
        return env::Lookup(n, &v) ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::string> saved_;
};

TEST_F(EntrySetup, ClearsVariablesAndBlanksSessionSettings) {
    env::Set("IGNORE_BACKEND_TLS_ERROR", "true");
    env::Set("LOG_LEVEL", "debug");
    env::Set("PROJECT_ID", "p");
    env::Set("SESSION_HOSTNAME", "stale");
    env::Set("REDIS_USERNAME", "   ");
    env::Set("NORVAK_BASEURL", "http://127.0.0.1:9");
    EXPECT_FALSE(setup());
    for (auto* n : {"IGNORE_BACKEND_TLS_ERROR", "LOG_LEVEL", "PROJECT_ID"}) EXPECT_FALSE(get(n)) << n;
    for (auto* n : {"SESSION_HOSTNAME", "SESSION_PORT", "SESSION_DATABASE", "SESSION_USERNAME", "SESSION_PASSWORD"})
        EXPECT_EQ(get(n), std::optional<std::string>("")) << n;
}

TEST_F(EntrySetup, CopiesRedisSettingsTrimmedAndConnectsTheStore) {
    // No host name: the session store is configured but cannot be set up.
    env::Set("REDIS_PORT", " 6379 ");
    env::Set("REDIS_PASSWORD", "\tsecret\n");
    env::Set("NORVAK_BASEURL", "http://127.0.0.1:9");
    common::Error err = setup();
    EXPECT_TRUE(err);
    EXPECT_EQ(get("SESSION_HOSTNAME"), std::optional<std::string>(""));
    EXPECT_EQ(get("SESSION_PORT"), std::optional<std::string>("6379"));
    EXPECT_EQ(get("SESSION_PASSWORD"), std::optional<std::string>("secret"));
}

TEST_F(EntrySetup, MissingBaseUrlFailsAfterTheClientExists) {
    common::Error err = setup();
    EXPECT_EQ(err.message(), "環境変数 NORVAK_BASEURL が指定されていません。");
    EXPECT_TRUE(for_common::HasHttpClient());
    close();
    EXPECT_FALSE(for_common::HasHttpClient());
}

TEST_F(EntrySetup, ClientSettingErrorStopsSetup) {
    env::Set("HTTP_CLIENT_TIMEOUT_SEC", "abc");
    env::Set("NORVAK_BASEURL", "http://127.0.0.1:9");
    EXPECT_TRUE(setup());
}

}  // namespace
}  // namespace for_local

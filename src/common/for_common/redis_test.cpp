#include "common/for_common/redis.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "common/fiber_asio.hpp"

#include "common/env_guard_for_test.hpp"
#include "common/for_common/redis_test_server.hpp"
#include "common/logging.hpp"

namespace {

using env::testing::EnvGuard;

struct SettingsCase {
    const char* name;
    std::optional<std::string> host, port, database;
    std::string wantError;  // exact text, or the prefix before the parse error
    bool wantParseError = false;
    std::string wantLog;    // debug line on success
};

class SessionStoreSettings : public ::testing::Test {
protected:
    void TearDown() override { logging::SetDefaultsFor("info"); }
    EnvGuard env;
};

TEST_F(SessionStoreSettings, Table) {
    const std::vector<SettingsCase> cases = {
        {"host unset", std::nullopt, "6379", "0", "環境変数SESSION_HOSTNAMEが設定されていません。"},
        {"host blank", "  ", "6379", "0", "環境変数SESSION_HOSTNAMEが設定されていません。"},
        {"port unset", "h", std::nullopt, "0", "環境変数SESSION_PORTが設定されていません。"},
        {"port empty", "h", "", "0", "環境変数SESSION_PORTの値が不正です: ", true},
        {"port text", "h", "abc", "0", "環境変数SESSION_PORTの値が不正です: ", true},
        {"database unset", "h", "6379", std::nullopt, "環境変数SESSION_DATABASEが設定されていません。"},
        {"database empty", "h", "6379", "", "環境変数SESSION_DATABASEの値が不正です: ", true},
        {"database text", "h", "6379", "one", "環境変数SESSION_DATABASEの値が不正です: ", true},
        {"hex database", "cache.local", "6379", "0x1", "", false, "Redis (cache.local:6379/1) に接続しました。"},
        {"hex port, blanks", " h ", " 0x18eb ", "2", "", false, "Redis (h:6379/2) に接続しました。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.Set("SESSION_HOSTNAME", c.host);
        env.Set("SESSION_PORT", c.port);
        env.Set("SESSION_DATABASE", c.database);
        env.Unset("SESSION_USERNAME");
        env.Unset("SESSION_PASSWORD");
        logging::SetDefaultsFor("debug");

        ::testing::internal::CaptureStderr();
        auto connected = for_common::SetupRedis();
        std::string log = ::testing::internal::GetCapturedStderr();
        common::Error err = connected.ok() ? common::Error() : connected.error();

        if (c.wantError.empty()) {
            EXPECT_FALSE(err) << err.message();
            EXPECT_NE(log.find("[DEBUG] " + c.wantLog + "\n"), std::string::npos) << log;
        } else {
            ASSERT_TRUE(err);
            EXPECT_EQ(log, "");
            if (c.wantParseError) {
                ASSERT_TRUE(err.cause());
                EXPECT_EQ(err.message(), c.wantError + err.cause().message());
                EXPECT_FALSE(err.cause().message().empty());
            } else {
                EXPECT_EQ(err.message(), c.wantError);
            }
        }
    }
}

TEST_F(SessionStoreSettings, LazyConnectAndClose) {
    // Nothing listens on this port: setup must still succeed, since it does
    // not connect; the failure shows at first use.
    env.Set("SESSION_HOSTNAME", "127.0.0.1");
    env.Set("SESSION_PORT", std::to_string(redistest::freeLoopbackPort()));
    env.Set("SESSION_DATABASE", "0");
    env.Set("SESSION_USERNAME", "someone");
    env.Set("SESSION_PASSWORD", "s3cret-password");
    logging::SetDefaultsFor("debug");

    ::testing::internal::CaptureStderr();
    auto connected = for_common::SetupRedis();
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    auto redis = *connected;
    EXPECT_TRUE(redis->SetEx("k", "v", 10));
    EXPECT_FALSE(redis->Get("k").ok());
    redis->Close();
    redis->Close();  // nothing to close the second time
    std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(log.find("s3cret-password"), std::string::npos) << log;
    const std::string closedLine = "[DEBUG] Redisへの接続を切断しました。\n";
    size_t closed = log.find(closedLine);
    ASSERT_NE(closed, std::string::npos) << log;
    EXPECT_EQ(log.find(closedLine, closed + closedLine.size()), std::string::npos) << log;
    EXPECT_TRUE(redis->SetEx("k", "v", 10)) << "nothing is sent after close";
}

class SessionStoreServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(server.port(), 0);
        env.Set("SESSION_HOSTNAME", "127.0.0.1");
        env.Set("SESSION_PORT", std::to_string(server.port()));
        env.Set("SESSION_DATABASE", "0");
        env.Set("SESSION_USERNAME", "");
        env.Set("SESSION_PASSWORD", "");
    }

    redistest::Server server;
    EnvGuard env;
};

TEST_F(SessionStoreServer, SetExGetAndDatabase) {
    env.Set("SESSION_DATABASE", "3");
    auto connected = for_common::SetupRedis();
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    auto redis = *connected;
    ASSERT_FALSE(redis->SetEx("ticket-a", "token-a", 120));
    auto got = redis->Get("ticket-a");
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, "token-a");
    EXPECT_FALSE(redis->Get("never-set").ok());

    EXPECT_EQ(server.Text({"SELECT", "3"}), "OK");
    EXPECT_EQ(server.Text({"GET", "ticket-a"}), "token-a");
    int ttl = std::stoi(server.Text({"TTL", "ticket-a"}));
    EXPECT_GT(ttl, 100);
    EXPECT_LE(ttl, 120);
    EXPECT_EQ(server.Text({"SELECT", "0"}), "OK");
    EXPECT_EQ(server.Text({"EXISTS", "ticket-a"}), "0");
}

TEST_F(SessionStoreServer, AclUserAndPassword) {
    ASSERT_EQ(server.Text({"ACL", "SETUSER", "relay", "on", ">pw-relay", "~*", "+@all"}), "OK");
    ASSERT_EQ(server.Text({"CONFIG", "SET", "requirepass", "pw-default"}), "OK");
    ASSERT_EQ(server.Text({"AUTH", "pw-default"}), "OK");

    struct Case { std::string user, password; bool ok; };
    const std::vector<Case> cases = {
        {"relay", "pw-relay", true},
        {"", "pw-default", true},
        {"relay", "wrong", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user + "/" + c.password);
        env.Set("SESSION_USERNAME", c.user);
        env.Set("SESSION_PASSWORD", c.password);
        auto connected = for_common::SetupRedis();
        ASSERT_TRUE(connected.ok()) << connected.error().message();
        auto redis = *connected;
        common::Error err = redis->SetEx("k-" + c.user, "v", 30);
        EXPECT_EQ(!err, c.ok) << err.message();
        }
    EXPECT_EQ(server.Text({"GET", "k-relay"}), "v");
    EXPECT_EQ(server.Text({"GET", "k-"}), "v");
}

TEST_F(SessionStoreServer, ReconnectsAfterServerDropsConnections) {
    auto connected = for_common::SetupRedis();
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    auto redis = *connected;
    ASSERT_FALSE(redis->SetEx("k1", "v1", 30));
    // Kill every client connection but the admin one: the pooled connection
    // is now dead and the next command must go through a fresh one.
    ASSERT_NE(server.Text({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"}).substr(0, 4), "ERR:");
    EXPECT_FALSE(redis->SetEx("k2", "v2", 30));
    auto got = redis->Get("k2");
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, "v2");
}

TEST_F(SessionStoreServer, WriteToADeadConnectionDoesNotKillTheProcess) {
    auto connected = for_common::SetupRedis();
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    auto redis = *connected;
    ASSERT_FALSE(redis->SetEx("k1", "v1", 30));
    ASSERT_NE(server.Text({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"}).substr(0, 4), "ERR:");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A value far larger than a socket buffer: the writes after the peer's
    // reset fail with EPIPE, which must not raise SIGPIPE.
    const std::string big(32 << 20, 'x');
    EXPECT_FALSE(redis->SetEx("big", big, 30));
    EXPECT_EQ(server.Text({"STRLEN", "big"}), std::to_string(big.size()));
}

TEST_F(SessionStoreServer, ConcurrentUse) {
    auto connected = for_common::SetupRedis();
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    auto redis = *connected;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures, redis] {
            for (int i = 0; i < 50; ++i) {
                std::string key = "c" + std::to_string(t) + "-" + std::to_string(i);
                if (redis->SetEx(key, key + "v", 30)) ++failures;
                auto got = redis->Get(key);
                if (!got.ok() || *got != key + "v") ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(server.Text({"DBSIZE"}), "400");
}

// A server that takes the connection and never answers: the TCP handshake is
// done by the kernel from the backlog, nothing is ever read or written.
class MuteServer {
public:
    MuteServer() : acceptor_(io_) {
        boost::system::error_code ec;
        acceptor_.open(boost::asio::ip::tcp::v4(), ec);
        if (!ec) acceptor_.bind({boost::asio::ip::address_v4::loopback(), 0}, ec);
        if (!ec) acceptor_.listen(64, ec);
        if (!ec) port_ = acceptor_.local_endpoint().port();
    }
    int port() const { return port_; }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    int port_ = 0;
};

// A command to a server that never answers fails at the command time limit,
// and while it waits in a coroutine the loop thread serves the others: three
// commands on one thread take one limit, not three.
TEST(SessionStoreFaults, MuteServerTimesOutWithoutHoldingTheThread) {
    MuteServer mute;
    ASSERT_GT(mute.port(), 0);
    EnvGuard env;
    env.Set("SESSION_HOSTNAME", "127.0.0.1");
    env.Set("SESSION_PORT", std::to_string(mute.port()));
    env.Set("SESSION_DATABASE", "0");
    env.Set("SESSION_USERNAME", "");
    env.Set("SESSION_PASSWORD", "");
    auto connected = for_common::SetupRedis();
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    auto redis = *connected;

    const auto t0 = std::chrono::steady_clock::now();
    auto plain = redis->Get("k");
    const auto plainTook = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().message(), "redis: i/o timeout");
    EXPECT_GE(plainTook, std::chrono::milliseconds(2900));
    EXPECT_LT(plainTook, std::chrono::seconds(6));

    boost::asio::io_context ioc;
    std::vector<std::string> errors(3);
    for (auto& e : errors)
        fiber::Spawn(boost::asio::make_strand(ioc), [&e, redis] {
            auto r = redis->SetEx("k", "v", 10);
            e = r ? r.message() : "no error";
        });
    const auto t1 = std::chrono::steady_clock::now();
    ioc.run();  // this thread only
    const auto took = std::chrono::steady_clock::now() - t1;
    for (const auto& e : errors) EXPECT_EQ(e, "redis: i/o timeout");
    EXPECT_LT(took, std::chrono::seconds(6)) << "the commands waited one after another";
}

}  // namespace

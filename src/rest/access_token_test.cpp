/*
 * Checks the ticket helpers and TicketStore in both of its modes. The in-memory tests drive the
 * store through a clock that moves only when the test sets it, so lifetimes are checked to the
 * nanosecond without waiting. The session-store tests run against a real Redis server, reached
 * through environment settings that must be in place before SetupRedis is called, and look at the
 * keys directly beside the store. Both groups check that a ticket is spent by its first lookup,
 * also when several threads compete for it.
 */
#include "rest/access_token.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/env_guard_for_test.hpp"
#include "common/for_common/redis.hpp"
#include "common/for_common/redis_test_server.hpp"
#include "common/logging.hpp"

namespace {

using env::testing::EnvGuard;

constexpr int64_t kSecond = 1'000'000'000;
// The largest int64 is 9'223'372'036'854'775'807, and dividing it by 1'000'000'000 leaves these
// whole seconds.
constexpr int64_t kMaxSeconds = 9'223'372'036;  // whole seconds that fit int64 nanoseconds

TEST(TicketLifetime, Parsing) {
    struct Case { std::string raw; int64_t seconds; bool clamped; };
    // The text counts as a whole or not at all: "5s" and "0x10" give the default, not 5 or 0. At
    // the upper edge 9223372036 still fits, and one second more is clamped. A number too long for
    // int64 is clamped if positive, but falls back to 60 without the flag if negative.
    const std::vector<Case> cases = {
        {"", 60, false},     {"0", 60, false},     {"-5", 60, false},   {"abc", 60, false},
        {" 5", 60, false},   {"5 ", 60, false},    {"5s", 60, false},   {"0x10", 60, false},
        {"1_0", 60, false},  {"+", 60, false},     {"-0", 60, false},   {"300", 300, false},
        {"+7", 7, false},    {"1", 1, false},      {"9223372036", kMaxSeconds, false},
        {"9223372037", kMaxSeconds, true},         {"99999999999999999999999", kMaxSeconds, true},
        {"-99999999999999999999999", 60, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so a call that leaves the flag unwritten
        // fails the row, whether true or false is expected.
        bool clamped = !c.clamped;
        EXPECT_EQ(rest::parseTokenLifetime(c.raw, &clamped).count(), c.seconds) << "'" << c.raw << "'";
        EXPECT_EQ(clamped, c.clamped) << "'" << c.raw << "'";
    }
}

TEST(TicketText, OnlyVersion4UuidTexts) {
    struct Case { std::string text; bool ticket; };
    // The version digit is the first of the third group and must be 4; the variant digit is the
    // first of the fourth and must be 8, 9, a or b, so 7 and c are refused. The rows with "+" for
    // a hyphen and with a leading blank are still 36 characters long, so a length test alone would
    // let them through.
    const std::vector<Case> cases = {
        {"3f1d2c4e-5b6a-4c7d-9e8f-0a1b2c3d4e5f", true},
        {"3F1D2C4E-5B6A-4C7D-BE8F-0A1B2C3D4E5F", true},   // either case
        {"00000000-0000-4000-a000-000000000000", true},
        {"3f1d2c4e-5b6a-1c7d-9e8f-0a1b2c3d4e5f", false},  // version 1
        {"3f1d2c4e-5b6a-4c7d-7e8f-0a1b2c3d4e5f", false},  // not the RFC 4122 variant
        {"3f1d2c4e-5b6a-4c7d-ce8f-0a1b2c3d4e5f", false},
        {"3f1d2c4e5b6a4c7d9e8f0a1b2c3d4e5f", false},      // no hyphens
        {"{3f1d2c4e-5b6a-4c7d-9e8f-0a1b2c3d4e5f}", false},
        {"3f1d2c4e-5b6a-4c7d-9e8f-0a1b2c3d4e5g", false},
        {"3f1d2c4e-5b6a-4c7d-9e8f-0a1b2c3d4e5", false},
        {"3f1d2c4e-5b6a-4c7d-9e8f-0a1b2c3d4e5f0", false},
        {"3f1d2c4e+5b6a-4c7d-9e8f-0a1b2c3d4e5f", false},
        {" 3f1d2c4e-5b6a-4c7d-9e8f-0a1b2c3d4e5", false},
        {"session:x", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(rest::IsTicket(c.text), c.ticket) << "'" << c.text << "'";
}

TEST(TicketLifetime, LoadFromEnvironment) {
    EnvGuard env;
    env.Unset("ACCESS_TOKEN_TICKET_LIFETIME_SECONDS");
    EXPECT_EQ(rest::LoadTokenLifetime().count(), 60);
    env.Set("ACCESS_TOKEN_TICKET_LIFETIME_SECONDS", "300");
    EXPECT_EQ(rest::LoadTokenLifetime().count(), 300);

    // Well above the limit of 9'223'372'036, so the value is clamped and the warning has to quote
    // the original setting.
    env.Set("ACCESS_TOKEN_TICKET_LIFETIME_SECONDS", "99999999999");
    logging::SetDefaultsFor("warn");
    ::testing::internal::CaptureStderr();
    const auto clamped = rest::LoadTokenLifetime();
    std::string log = ::testing::internal::GetCapturedStderr();
    logging::SetDefaultsFor("info");
    EXPECT_EQ(clamped.count(), kMaxSeconds);
    EXPECT_NE(log.find("[WARN] "), std::string::npos) << log;
    EXPECT_NE(log.find("99999999999"), std::string::npos) << log;
}

// The in-memory store with a hand-driven clock.
class MemoryTickets : public ::testing::Test {
protected:
    // Seconds count from t0, not from the current reading, so calls do not add up.
    void at(int64_t seconds) { now = t0 + seconds * kSecond; }
    rest::TicketStore::Clock clock() {
        return [this] { return now.load(); };
    }

    const int64_t t0 = 1'700'000'000 * kSecond;
    // Declared before the store, because the store's clock reads it: it must exist first and be
    // destroyed last, after the store's destructor has joined the sweeper. It is atomic because
    // several threads may read the clock.
    std::atomic<int64_t> now{t0};
    rest::TicketStore store{std::chrono::seconds(60), nullptr, clock()};
};

TEST_F(MemoryTickets, ExpiryAroundTheLifetime) {
    struct Case { int64_t redeemAfterNanos; bool found; };
    // The last valid instant is exactly 60 s after registration; one nanosecond later the ticket
    // is refused.
    const std::vector<Case> cases = {
        {0, true}, {59 * kSecond, true}, {60 * kSecond, true}, {60 * kSecond + 1, false}, {61 * kSecond, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The store takes this text although it is no UUID. IsTicket is a separate check that
        // callers have to make themselves.
        const std::string ticket = "ticket-" + std::to_string(i);
        // Each case starts again from t0. No sweep runs in this test, so the refusals come from
        // the lookup's own expiry check.
        now = t0;
        store.SetAccessToken(ticket, "token-" + std::to_string(i));
        now = t0 + cases[i].redeemAfterNanos;
        auto got = store.GetAccessToken(ticket);
        EXPECT_EQ(got.found, cases[i].found) << cases[i].redeemAfterNanos;
        EXPECT_EQ(got.accessToken, cases[i].found ? "token-" + std::to_string(i) : "");
    }
}

TEST_F(MemoryTickets, LongerLifetime) {
    rest::TicketStore longer(std::chrono::seconds(300), nullptr, clock());
    longer.SetAccessToken("t", "tok");
    // Far beyond the default of 60 s, so the lookup succeeds only if the configured lifetime is
    // used.
    at(299);
    EXPECT_TRUE(longer.GetAccessToken("t").found);
}

TEST_F(MemoryTickets, SingleRedemption) {
    store.SetAccessToken("t", "tok");
    at(1);
    EXPECT_TRUE(store.GetAccessToken("t").found);
    EXPECT_FALSE(store.GetAccessToken("t").found);
    EXPECT_FALSE(store.GetAccessToken("never-issued").found);
    // An expired ticket is also spent by its lookup.
    store.SetAccessToken("late", "tok");
    // "late" was registered at 1 s and is now 99 s old. The lookup refuses it and removes it as
    // well, which is why no ticket is left although nothing was swept.
    at(100);
    EXPECT_FALSE(store.GetAccessToken("late").found);
    EXPECT_EQ(store.counts().tickets, 0u);
}

TEST_F(MemoryTickets, ReRegistrationSurvivesTheSweep) {
    store.SetAccessToken("t", "first");
    at(30);
    store.SetAccessToken("t", "second");
    // Registering again replaces the map entry but appends to the cleanup list, so one ticket now
    // has two cleanup entries.
    EXPECT_EQ(store.counts().cleanupEntries, 2u);
    at(61);
    // At 61 s the first cleanup entry has expired, but the map holds the registration made at 30
    // s, which is only 31 s old. A sweep that erased by ticket name alone would lose the second
    // token here.
    store.SweepOnce(now);
    EXPECT_EQ(store.counts().tickets, 1u);
    EXPECT_EQ(store.counts().cleanupEntries, 1u);
    auto got = store.GetAccessToken("t");
    EXPECT_TRUE(got.found);
    EXPECT_EQ(got.accessToken, "second");
}

TEST_F(MemoryTickets, SweepStopsAtFirstLiveEntry) {
    store.SetAccessToken("a", "1");
    at(10);
    store.SetAccessToken("b", "2");
    at(20);
    store.SetAccessToken("c", "3");

    // The sweep goes by its argument, not by the store's clock, which still stands at 20 s. The
    // oldest entry is 59 s old, so nothing goes.
    store.SweepOnce(t0 + 59 * kSecond);
    EXPECT_EQ(store.counts().cleanupEntries, 3u);
    store.SweepOnce(t0 + 65 * kSecond);  // only "a" has expired
    EXPECT_EQ(store.counts().tickets, 2u);
    EXPECT_EQ(store.counts().cleanupEntries, 2u);
    // Lookups do use the clock, so it has to catch up with the sweep. "b" is then 55 s old and
    // still valid.
    at(65);
    EXPECT_FALSE(store.GetAccessToken("a").found);
    EXPECT_TRUE(store.GetAccessToken("b").found);
}

TEST_F(MemoryTickets, RedeemedTicketsAreSweptAway) {
    for (int i = 0; i < 1000; ++i) {
        // One ticket every 10 ms, so the last is registered at 9.99 s and all are still valid when
        // redeemed below.
        now = t0 + i * (kSecond / 100);
        store.SetAccessToken("t" + std::to_string(i), "tok");
    }
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(store.GetAccessToken("t" + std::to_string(i)).found);
    EXPECT_EQ(store.counts().tickets, 0u);
    // Redeeming removes only the map entry; the cleanup entry stays until its time has passed.
    EXPECT_EQ(store.counts().cleanupEntries, 1000u);

    store.SweepOnce(t0 + 65 * kSecond);  // half of them are past their lifetime
    // Ticket 500, registered at 5 s, is exactly 60 s old and is swept too, so 501 entries go and
    // 499 stay. The sweep thus takes an entry at the very instant at which a lookup would still
    // accept it.
    EXPECT_EQ(store.counts().cleanupEntries, 499u);
    // The youngest entry, from 9.99 s, is now 61.01 s old, so the list empties.
    store.SweepOnce(t0 + 71 * kSecond);
    EXPECT_EQ(store.counts().cleanupEntries, 0u);
}

TEST_F(MemoryTickets, ConcurrentUse) {
    std::vector<std::thread> threads;
    std::atomic<int> misses{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t, &misses] {
            for (int i = 0; i < 500; ++i) {
                // The thread number in the name keeps the tickets of the threads apart, so no
                // thread can spend another's and each miss points to damaged shared state.
                std::string ticket = std::to_string(t) + ":" + std::to_string(i);
                store.SetAccessToken(ticket, ticket);
                auto got = store.GetAccessToken(ticket);
                if (!got.found || got.accessToken != ticket) ++misses;
            }
        });
    }
    threads.emplace_back([this] {
        // The clock stays at t0, so nothing has expired and these passes must not remove a live
        // ticket. They only compete for the lock.
        for (int i = 0; i < 200; ++i) store.SweepOnce(now);
    });
    for (auto& th : threads) th.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(store.counts().tickets, 0u);
}

// The store's own sweeper sweeps without being driven, and stops with the
// store.
TEST_F(MemoryTickets, SweeperSweepsOnItsOwn) {
    store.SetAccessToken("a", "1");
    store.SetAccessToken("b", "2");
    // Moved before the sweeper starts, so both entries are already expired at its first pass.
    at(61);
    store.StartSweeper();
    store.StartSweeper();
    // Polls for up to 60 times 50 ms, about 3 s of real time, which leaves room for more than one
    // pass of a loop that runs once a second.
    for (int i = 0; i < 60 && store.counts().cleanupEntries != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(store.counts().tickets, 0u);
    EXPECT_EQ(store.counts().cleanupEntries, 0u);
}

// The store in session-store mode against a real server.
class RedisTickets : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion in SetUp keeps the test body from running without a server.
        ASSERT_GT(server.port(), 0);
        env.Set("SESSION_HOSTNAME", "127.0.0.1");
        env.Set("SESSION_PORT", std::to_string(server.port()));
        env.Set("SESSION_DATABASE", "0");
        env.Set("SESSION_USERNAME", "");
        env.Set("SESSION_PASSWORD", "");
        // At debug level the tests can also check that the most detailed log keeps tickets and
        // tokens out.
        logging::SetDefaultsFor("debug");
    }
    void TearDown() override {
        logging::SetDefaultsFor("info");
    }

    redistest::Server server;
    // tickets is a store in the session store that |redis| keeps.
    static std::unique_ptr<rest::TicketStore> tickets(for_common::RedisClientPtr redis,
                                                      std::chrono::seconds lifetime = std::chrono::seconds(60)) {
        return std::make_unique<rest::TicketStore>(lifetime, std::move(redis));
    }

    EnvGuard env;
};

TEST_F(RedisTickets, StoredWithExpiryAndRedeemedOnce) {
    auto connected = for_common::SetupRedis();
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    auto store = tickets(*connected, std::chrono::seconds(300));
    const std::string ticket = "3f1d2c4e-0000-4000-8000-000000000001";

    ::testing::internal::CaptureStderr();
    store->SetAccessToken(ticket, "secret-access-token");
    // Reads the key beside the store: its name is the bare ticket, without a prefix, and its value
    // the plain token.
    EXPECT_EQ(server.Text({"GET", ticket}), "secret-access-token");
    // Has to be asked before the redemption below, which deletes the key. The range of 291 to 300
    // accepted later allows for a slow run.
    int ttl = std::stoi(server.Text({"TTL", ticket}));
    auto first = store->GetAccessToken(ticket);
    std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_GT(ttl, 290);
    EXPECT_LE(ttl, 300);
    EXPECT_TRUE(first.found);
    EXPECT_EQ(first.accessToken, "secret-access-token");
    EXPECT_EQ(store->counts().cleanupEntries, 0u) << "nothing goes to memory";
    EXPECT_NE(log.find("[DEBUG] "), std::string::npos) << log;
    EXPECT_EQ(log.find(ticket), std::string::npos) << log;
    EXPECT_EQ(log.find("secret-access-token"), std::string::npos) << log;
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;

    // The redemption took the key with it.
    EXPECT_EQ(server.Text({"EXISTS", ticket}), "0");
    ::testing::internal::CaptureStderr();
    auto second = store->GetAccessToken(ticket);
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(second.found);
    EXPECT_EQ(second.accessToken, "");
    EXPECT_NE(log.find("[ERROR] チケットからアクセストークンの取得に失敗。\n"), std::string::npos) << log;
}

TEST_F(RedisTickets, ConcurrentRedemptionsSucceedOnce) {
    auto connected = for_common::SetupRedis();
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    auto store = tickets(*connected);
    // Of the six lookups per ticket five must fail, and each failure writes an error line.
    logging::SetDefaultsFor("none");  // the losers' error lines
    constexpr int kTickets = 20, kThreads = 6;
    for (int t = 0; t < kTickets; ++t) {
        // Adding 10 keeps the suffix at two digits, 10 to 29, so the last group always has its 12
        // characters.
        const std::string ticket = "3f1d2c4e-0000-4000-8000-0000000001" + std::to_string(10 + t);
        store->SetAccessToken(ticket, "tok-" + std::to_string(t));
        std::atomic<int> found{0}, wrong{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&] {
                auto got = store->GetAccessToken(ticket);
                if (got.found) ++found;
                if (got.found && got.accessToken != "tok-" + std::to_string(t)) ++wrong;
            });
        for (auto& th : threads) th.join();
        // Exactly one of the six threads may win. This holds only if reading and deleting the key
        // is one atomic step; with a separate read and delete, two threads could both get the
        // token.
        EXPECT_EQ(found.load(), 1) << ticket;
        EXPECT_EQ(wrong.load(), 0) << ticket;
    }
}

TEST_F(RedisTickets, ExpiredOrUnknownKey) {
    auto connected = for_common::SetupRedis();
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    auto store = tickets(*connected, std::chrono::seconds(1));
    store->SetAccessToken("short", "tok");
    EXPECT_EQ(server.Text({"TTL", "short"}), "1");
    // Cuts the remaining second to 1 ms so that the test need not wait it out. The reply "1"
    // confirms that the key was still there.
    ASSERT_EQ(server.Text({"PEXPIRE", "short", "1"}), "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    ::testing::internal::CaptureStderr();
    auto got = store->GetAccessToken("short");
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(got.found);
    EXPECT_NE(log.find("[ERROR] チケットからアクセストークンの取得に失敗。\n"), std::string::npos) << log;
}

TEST_F(RedisTickets, StoreDownIsLoggedNotRaised) {
    env.Set("SESSION_PORT", std::to_string(redistest::freeLoopbackPort()));
    auto connected = for_common::SetupRedis();
    // Setting up the client succeeds although the configured port is not the test server's; the
    // failure shows only when the store is used.
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    auto store = tickets(*connected);

    ::testing::internal::CaptureStderr();
    store->SetAccessToken("t", "tok");
    auto got = store->GetAccessToken("t");
    std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(got.found);
    EXPECT_EQ(got.accessToken, "");
    EXPECT_NE(log.find("[ERROR] アクセストークンチケットの設定に失敗\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR] チケットからアクセストークンの取得に失敗。\n"), std::string::npos) << log;
    EXPECT_EQ(store->counts().tickets, 0u) << "no fallback to memory";
}

TEST_F(RedisTickets, AclUserAndDatabase) {
    ASSERT_EQ(server.Text({"ACL", "SETUSER", "tickets", "on", ">pw", "~*", "+@all"}), "OK");
    // The named user is created before the default user is switched off, and the test's own
    // connection then logs in as that user for the commands below.
    ASSERT_EQ(server.Text({"ACL", "SETUSER", "default", "off"}), "OK");
    ASSERT_EQ(server.Text({"AUTH", "tickets", "pw"}), "OK");
    env.Set("SESSION_USERNAME", "tickets");
    env.Set("SESSION_PASSWORD", "pw");
    // The hexadecimal form is accepted here and means database 2, unlike in the lifetime setting,
    // where "0x10" falls back to the default.
    env.Set("SESSION_DATABASE", "0x2");
    auto connected = for_common::SetupRedis();
    ASSERT_TRUE(connected.ok()) << connected.error().message();
    auto store = tickets(*connected);

    store->SetAccessToken("t", "tok");
    // The test's connection is still on database 0, where the key must not appear. After SELECT 2
    // the same connection finds it.
    EXPECT_EQ(server.Text({"EXISTS", "t"}), "0");
    EXPECT_EQ(server.Text({"SELECT", "2"}), "OK");
    EXPECT_EQ(server.Text({"GET", "t"}), "tok");
    EXPECT_TRUE(store->GetAccessToken("t").found);
    EXPECT_EQ(server.Text({"EXISTS", "t"}), "0");  // redeemed in database 2
}

}  // namespace

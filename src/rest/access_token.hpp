// The temporary ticket store: a short-lived ticket stands for a caller's
// access token in the upload procedures' curl commands, and the relay swaps
// it back. Tickets live in memory (single use, swept once a second) unless a
// session store is given, where they live as keys with an expiry.
#pragma once

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "common/error.hpp"
#include "common/for_common/redis.hpp"

namespace rest {

// kDefaultTokenLifetime is how long a ticket stays valid unless configured.
inline constexpr std::chrono::seconds kDefaultTokenLifetime{60};

// parseTokenLifetime reads the lifetime setting: a signed decimal number of
// seconds with no surrounding blanks. Empty, unparsable, zero or negative
// gives 60 s; a value beyond what nanosecond timestamps can hold is clamped to
// that limit (|clamped| is then set).
std::chrono::seconds parseTokenLifetime(std::string_view raw, bool* clamped = nullptr);

// LoadTokenLifetime reads ACCESS_TOKEN_TICKET_LIFETIME_SECONDS and warns
// when the value had to be clamped. Called once at start.
std::chrono::seconds LoadTokenLifetime();

// IsTicket reports whether |text| could be a ticket this server issued: a
// version-4 UUID in its 36-character form (hexadecimal digits of either
// case). Anything else is refused before the store is asked, so that no
// other key of a shared store can stand in for a ticket.
bool IsTicket(std::string_view text);

// TicketLookup is the result of GetAccessToken.
struct TicketLookup {
    std::string accessToken;
    bool found = false;
};

// TicketStoreCounts are the sizes of the in-memory map and cleanup list.
struct TicketStoreCounts {
    size_t tickets = 0;
    size_t cleanupEntries = 0;
};

// TicketStore holds the tickets of one server: in memory, or in the session
// store (Redis) when one is given, where they live as bare keys with an
// expiry so that every instance sharing it can redeem them. Safe to use from
// any thread.
class TicketStore {
public:
    // Clock reads the wall clock in nanoseconds since the epoch.
    using Clock = std::function<int64_t()>;

    explicit TicketStore(std::chrono::seconds lifetime = kDefaultTokenLifetime,
                         for_common::RedisClientPtr session = nullptr, Clock clock = {});
    // Stops the sweeper, if it runs, and waits for it.
    ~TicketStore();
    TicketStore(const TicketStore&) = delete;
    TicketStore& operator=(const TicketStore&) = delete;

    std::chrono::seconds tokenLifetime() const { return lifetime_; }

    // SetAccessToken registers |ticket| for |accessToken|. Failures are only logged.
    void SetAccessToken(const std::string& ticket, const std::string& accessToken);

    // GetAccessToken redeems |ticket|: its first lookup spends it, in memory
    // and in the session store alike.
    TicketLookup GetAccessToken(const std::string& ticket);

    // SweepOnce is one sweep pass at |nowNanos| (nanoseconds since the epoch).
    void SweepOnce(int64_t nowNanos);

    // StartSweeper runs the sweep loop (one pass a second) on a thread of the
    // store's own; later calls do nothing.
    void StartSweeper();

    TicketStoreCounts counts() const;

private:
    struct accessTokenEntry {
        std::string accessToken;
        int64_t registeredAt;  // wall-clock nanoseconds since the epoch
    };
    struct cleanupEntry {
        std::string temporaryTicket;
        int64_t registeredAt;
    };

    int64_t now() const;
    __int128 expiresAt(int64_t registeredAt) const;
    void startExpirationManager();

    const std::chrono::seconds lifetime_;
    const for_common::RedisClientPtr session_;
    const Clock clock_;
    mutable std::mutex mutex_;  // guards everything below
    std::unordered_map<std::string, accessTokenEntry> temporaryTicketToAccessToken_;
    std::deque<cleanupEntry> cleanupList_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::thread sweeper_;
};

using TicketStorePtr = std::shared_ptr<TicketStore>;

}  // namespace rest

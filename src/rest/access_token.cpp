#include "rest/access_token.hpp"

#include <cctype>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "common/env.hpp"
#include "common/for_common/redis.hpp"
#include "common/logging.hpp"

namespace rest {

std::chrono::seconds tokenLifetime{60};

namespace {

constexpr std::chrono::seconds kDefaultLifetime{60};
// The longest lifetime whose nanosecond count fits a signed 64-bit integer.
constexpr int64_t kMaxLifetimeSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;

struct accessTokenEntry {
    std::string accessToken;
    int64_t registeredAt;  // wall-clock nanoseconds since the epoch
};

struct cleanupEntry {
    std::string temporaryTicket;
    int64_t registeredAt;
};

std::mutex mutex;  // guards everything below
std::unordered_map<std::string, accessTokenEntry> temporaryTicketToAccessToken;
std::deque<cleanupEntry> cleanupList;
std::function<int64_t()> clockOverride;

int64_t wallClockNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// nowLocked reads the store's clock; the caller holds |mutex|.
int64_t nowLocked() { return clockOverride ? clockOverride() : wallClockNanos(); }

// expiresAt is registeredAt plus the lifetime, computed wide so that a
// clamped lifetime cannot overflow.
__int128 expiresAt(int64_t registeredAt) {
    return static_cast<__int128>(registeredAt) +
           static_cast<__int128>(tokenLifetime.count()) * 1'000'000'000;
}

}  // namespace

std::chrono::seconds parseTokenLifetime(std::string_view raw, bool* clamped) {
    if (clamped) *clamped = false;
    std::string_view digits = raw;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return kDefaultLifetime;
    int64_t value = 0;
    bool tooLarge = false;
    for (char c : digits) {
        if (c < '0' || c > '9') return kDefaultLifetime;
        if (value > (kMaxLifetimeSeconds - (c - '0')) / 10) tooLarge = true;
        if (!tooLarge) value = value * 10 + (c - '0');
    }
    if (negative) return kDefaultLifetime;
    if (tooLarge) {
        if (clamped) *clamped = true;
        return std::chrono::seconds(kMaxLifetimeSeconds);
    }
    if (value <= 0) return kDefaultLifetime;
    return std::chrono::seconds(value);
}

void LoadTokenLifetime() {
    const std::string raw = env::Get("ACCESS_TOKEN_TICKET_LIFETIME_SECONDS");
    bool clamped = false;
    tokenLifetime = parseTokenLifetime(raw, &clamped);
    if (clamped)
        logging::Warn->Logf(
            "環境変数ACCESS_TOKEN_TICKET_LIFETIME_SECONDSの値が大きすぎるため%d秒とします: %s",
            static_cast<int64_t>(tokenLifetime.count()), raw);
}

bool IsTicket(std::string_view text) {
    // 8-4-4-4-12 hexadecimal digits, version 4, RFC 4122 variant.
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    const char variant = static_cast<char>(std::tolower(static_cast<unsigned char>(text[19])));
    return text[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

void SetAccessToken(const std::string& ticket, const std::string& accessToken) {
    if (for_common::HasRedis()) {
        if (auto err = for_common::RedisSetEx(ticket, accessToken, tokenLifetime.count())) {
            logging::Error->Log("アクセストークンチケットの設定に失敗\n");
            logging::Debug->Logf("一時チケットの保存先のエラー: %v", err);
            return;
        }
        logging::Debug->Log("一時チケットを登録しました。");
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t now = nowLocked();
    temporaryTicketToAccessToken[ticket] = accessTokenEntry{accessToken, now};
    cleanupList.push_back(cleanupEntry{ticket, now});
}

TicketLookup GetAccessToken(const std::string& ticket) {
    if (for_common::HasRedis()) {
        // Read and deleted in one command: a ticket is spent by its first
        // redemption here too, also when two arrive at once.
        auto value = for_common::RedisGetDel(ticket);
        if (!value.ok()) {
            logging::Error->Log("チケットからアクセストークンの取得に失敗。\n");
            logging::Debug->Logf("一時チケットの保存先のエラー: %v", value.error());
            return {};
        }
        logging::Debug->Log("一時チケットからアクセストークンを取得しました。");
        return {std::move(*value), true};
    }
    std::lock_guard<std::mutex> lock(mutex);
    auto it = temporaryTicketToAccessToken.find(ticket);
    if (it == temporaryTicketToAccessToken.end()) return {};
    accessTokenEntry entry = std::move(it->second);
    temporaryTicketToAccessToken.erase(it);  // spent, expired or not
    if (nowLocked() > expiresAt(entry.registeredAt)) return {};
    return {std::move(entry.accessToken), true};
}

void SweepOnce(int64_t nowNanos) {
    std::lock_guard<std::mutex> lock(mutex);
    // The list is in registration order, so the first live entry ends the pass.
    while (!cleanupList.empty() && expiresAt(cleanupList.front().registeredAt) <= nowNanos) {
        const cleanupEntry& e = cleanupList.front();
        auto it = temporaryTicketToAccessToken.find(e.temporaryTicket);
        // A ticket registered again later keeps its newer entry.
        if (it != temporaryTicketToAccessToken.end() && it->second.registeredAt == e.registeredAt)
            temporaryTicketToAccessToken.erase(it);
        cleanupList.pop_front();
    }
}

void startExpirationManager() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        int64_t now;
        {
            std::lock_guard<std::mutex> lock(mutex);
            now = nowLocked();
        }
        SweepOnce(now);
    }
}

void StartTicketSweeper() {
    static std::once_flag once;
    std::call_once(once, [] { std::thread(startExpirationManager).detach(); });
}

void SetTicketClock(std::function<int64_t()> clock) {
    std::lock_guard<std::mutex> lock(mutex);
    clockOverride = std::move(clock);
}

TicketStoreCounts ticketStoreCounts() {
    std::lock_guard<std::mutex> lock(mutex);
    return {temporaryTicketToAccessToken.size(), cleanupList.size()};
}

void ResetTicketStore() {
    std::lock_guard<std::mutex> lock(mutex);
    temporaryTicketToAccessToken.clear();
    cleanupList.clear();
}

}  // namespace rest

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

namespace {

// The longest lifetime whose nanosecond count fits a signed 64-bit integer.
constexpr int64_t kMaxLifetimeSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;

int64_t wallClockNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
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
    if (digits.empty()) return kDefaultTokenLifetime;
    int64_t value = 0;
    bool tooLarge = false;
    for (char c : digits) {
        if (c < '0' || c > '9') return kDefaultTokenLifetime;
        if (value > (kMaxLifetimeSeconds - (c - '0')) / 10) tooLarge = true;
        if (!tooLarge) value = value * 10 + (c - '0');
    }
    if (negative) return kDefaultTokenLifetime;
    if (tooLarge) {
        if (clamped) *clamped = true;
        return std::chrono::seconds(kMaxLifetimeSeconds);
    }
    if (value <= 0) return kDefaultTokenLifetime;
    return std::chrono::seconds(value);
}

std::chrono::seconds LoadTokenLifetime() {
    const std::string raw = env::Get("ACCESS_TOKEN_TICKET_LIFETIME_SECONDS");
    bool clamped = false;
    const auto lifetime = parseTokenLifetime(raw, &clamped);
    if (clamped)
        logging::Warn->Logf(
            "環境変数ACCESS_TOKEN_TICKET_LIFETIME_SECONDSの値が大きすぎるため%d秒とします: %s",
            static_cast<int64_t>(lifetime.count()), raw);
    return lifetime;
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

TicketStore::TicketStore(std::chrono::seconds lifetime, for_common::RedisClientPtr session, Clock clock)
    : lifetime_(lifetime), session_(std::move(session)), clock_(std::move(clock)) {}

TicketStore::~TicketStore() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
}

int64_t TicketStore::now() const { return clock_ ? clock_() : wallClockNanos(); }

// expiresAt is registeredAt plus the lifetime, computed wide so that a
// clamped lifetime cannot overflow.
__int128 TicketStore::expiresAt(int64_t registeredAt) const {
    return static_cast<__int128>(registeredAt) + static_cast<__int128>(lifetime_.count()) * 1'000'000'000;
}

void TicketStore::SetAccessToken(const std::string& ticket, const std::string& accessToken) {
    if (session_) {
        if (auto err = session_->SetEx(ticket, accessToken, lifetime_.count())) {
            logging::Error->Log("アクセストークンチケットの設定に失敗\n");
            logging::Debug->Logf("一時チケットの保存先のエラー: %v", err);
            return;
        }
        logging::Debug->Log("一時チケットを登録しました。");
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Read under the lock, so that the cleanup list stays in time order.
    const int64_t registeredAt = now();
    temporaryTicketToAccessToken_[ticket] = accessTokenEntry{accessToken, registeredAt};
    cleanupList_.push_back(cleanupEntry{ticket, registeredAt});
}

TicketLookup TicketStore::GetAccessToken(const std::string& ticket) {
    if (session_) {
        // Read and deleted in one command: a ticket is spent by its first
        // redemption here too, also when two arrive at once.
        auto value = session_->GetDel(ticket);
        if (!value.ok()) {
            logging::Error->Log("チケットからアクセストークンの取得に失敗。\n");
            logging::Debug->Logf("一時チケットの保存先のエラー: %v", value.error());
            return {};
        }
        logging::Debug->Log("一時チケットからアクセストークンを取得しました。");
        return {std::move(*value), true};
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = temporaryTicketToAccessToken_.find(ticket);
    if (it == temporaryTicketToAccessToken_.end()) return {};
    accessTokenEntry entry = std::move(it->second);
    temporaryTicketToAccessToken_.erase(it);  // spent, expired or not
    if (now() > expiresAt(entry.registeredAt)) return {};
    return {std::move(entry.accessToken), true};
}

void TicketStore::SweepOnce(int64_t nowNanos) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The list is in registration order, so the first live entry ends the pass.
    while (!cleanupList_.empty() && expiresAt(cleanupList_.front().registeredAt) <= nowNanos) {
        const cleanupEntry& e = cleanupList_.front();
        auto it = temporaryTicketToAccessToken_.find(e.temporaryTicket);
        // A ticket registered again later keeps its newer entry.
        if (it != temporaryTicketToAccessToken_.end() && it->second.registeredAt == e.registeredAt)
            temporaryTicketToAccessToken_.erase(it);
        cleanupList_.pop_front();
    }
}

void TicketStore::startExpirationManager() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopped_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
        lock.unlock();
        SweepOnce(now());
        lock.lock();
    }
}

void TicketStore::StartSweeper() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sweeper_.joinable() || stopping_) return;
    sweeper_ = std::thread([this] { startExpirationManager(); });
}

TicketStoreCounts TicketStore::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {temporaryTicketToAccessToken_.size(), cleanupList_.size()};
}

}  // namespace rest

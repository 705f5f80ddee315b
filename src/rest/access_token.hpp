// The temporary ticket store: a short-lived ticket stands for a caller's
// access token in the upload procedures' curl commands, and the relay swaps
// it back. Tickets live in memory (single use, swept once a second) unless a
// session store is connected, where they live as keys with an expiry.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace rest {

// tokenLifetime is how long a ticket stays valid; 60 s until
// LoadTokenLifetime runs at start, read-only afterwards.
extern std::chrono::seconds tokenLifetime;

// parseTokenLifetime reads the lifetime setting: a signed decimal number of
// seconds with no surrounding blanks. Empty, unparsable, zero or negative
// gives 60 s; a value beyond what nanosecond timestamps can hold is clamped to
// that limit (|clamped| is then set).
std::chrono::seconds parseTokenLifetime(std::string_view raw, bool* clamped = nullptr);

// LoadTokenLifetime sets tokenLifetime from ACCESS_TOKEN_TICKET_LIFETIME_SECONDS
// and warns when the value had to be clamped. Called once at start.
void LoadTokenLifetime();

// IsTicket reports whether |text| could be a ticket this server issued: a
// version-4 UUID in its 36-character form (hexadecimal digits of either
// case). Anything else is refused before the store is asked, so that no
// other key of a shared store can stand in for a ticket.
bool IsTicket(std::string_view text);

// SetAccessToken registers |ticket| for |accessToken|. Failures are only logged.
void SetAccessToken(const std::string& ticket, const std::string& accessToken);

// TicketLookup is the result of GetAccessToken.
struct TicketLookup {
    std::string accessToken;
    bool found = false;
};

// GetAccessToken redeems |ticket|: its first lookup spends it, in memory and
// in the session store alike.
TicketLookup GetAccessToken(const std::string& ticket);

// startExpirationManager is the sweep loop (one pass a second); never returns.
[[noreturn]] void startExpirationManager();

// StartTicketSweeper runs startExpirationManager on a background thread; later
// calls do nothing. The entry calls it once at start.
void StartTicketSweeper();

// SweepOnce is one sweep pass at |nowNanos| (nanoseconds since the epoch).
void SweepOnce(int64_t nowNanos);

// SetTicketClock replaces the wall clock (nanoseconds since the epoch) the
// store reads; an empty function restores the wall clock. For tests.
void SetTicketClock(std::function<int64_t()> clock);

// TicketStoreCounts are the sizes of the in-memory map and cleanup list.
struct TicketStoreCounts {
    size_t tickets = 0;
    size_t cleanupEntries = 0;
};
TicketStoreCounts ticketStoreCounts();

// ResetTicketStore forgets every in-memory ticket. For tests.
void ResetTicketStore();

}  // namespace rest

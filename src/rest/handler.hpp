// The upload relay: swaps the temporary ticket of a curl upload for the
// caller's access token and forwards the multipart body to the backend.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/httpserver/handler.hpp"
#include "rest/access_token.hpp"
#include "util/backend.hpp"

namespace rest {

// TicketHeader carries the temporary ticket on relay requests.
inline constexpr std::string_view TicketHeader = "x-norvak-access-token";

// createJsonResponse is the relay's own error document
// {"code":...,"message":...,"detailMessage":...}; only the detail is escaped
// (backslashes doubled, then double quotes escaped).
std::string createJsonResponse(std::string_view code, std::string_view message,
                               std::string_view detail);

struct RelaySettings {
    // The largest upload taken (0: any); a longer one is answered 413.
    int64_t maxUploadBytes = 0;
};

// LoadRelaySettings reads RELAY_MAX_UPLOAD_BYTES (decimal; unset, 0 or less:
// no limit); a malformed value is an error.
common::Result<RelaySettings> LoadRelaySettings();

// CreateHandler makes a relay handler that accepts only |method|, redeems
// the request's ticket in |tickets| and forwards to |backend|'s base URL with
// its path replaced by |apiPath|. The body is spooled to a temporary file
// first so that a resend carries all of it.
httpserver::Handler CreateHandler(util::BackendPtr backend, TicketStorePtr tickets, RelaySettings settings,
                                  std::string method, std::string apiPath);

}  // namespace rest

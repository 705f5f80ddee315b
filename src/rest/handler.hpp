// The upload relay: swaps the temporary ticket of a curl upload for the
// caller's access token and forwards the multipart body to the backend.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/httpserver/handler.hpp"

namespace rest {

// TicketHeader carries the temporary ticket on relay requests.
inline constexpr std::string_view TicketHeader = "x-norvak-access-token";

// createJsonResponse is the relay's own error document
// {"code":...,"message":...,"detailMessage":...}; only the detail is escaped
// (backslashes doubled, then double quotes escaped).
std::string createJsonResponse(std::string_view code, std::string_view message,
                               std::string_view detail);

// LoadRelaySettings reads RELAY_MAX_UPLOAD_BYTES (decimal; unset, 0 or less:
// no limit); a malformed value is an error.
common::Error LoadRelaySettings();
// SetMaxUploadBytes sets the largest upload the relay takes (0 or less: any);
// a longer one is answered 413.
void SetMaxUploadBytes(int64_t limit);

// CreateHandler makes a relay handler that accepts only |method| and forwards
// to the backend base URL with its path replaced by |apiPath|. The body is
// spooled to a temporary file first so that a resend carries all of it.
httpserver::Handler CreateHandler(std::string method, std::string apiPath);

}  // namespace rest

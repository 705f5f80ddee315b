// The caller's backend access token, as an MCP request's headers carry it.
#pragma once

#include <string>

#include "common/error.hpp"
#include "mcp/tool.hpp"

namespace util {

// NoHeadersError: the MCP request came without HTTP headers.
extern const common::Error NoHeadersError;
// NoAccessTokenFoundError: no header carries an access token.
extern const common::Error NoAccessTokenFoundError;

// ExtractAccessToken finds the caller's backend access token: the first
// x-norvak-access-token value (even empty), else the first x-api-key value,
// else a trimmed Authorization value that starts with "bearer " in any case
// (the rest after those 7 characters).
common::Result<std::string> ExtractAccessToken(const mcp::CallRequest& req);

}  // namespace util

// Backend account call: the API operations the caller may use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "mcp/tool.hpp"
#include "rest/access_token_check.hpp"

namespace rest {

// AvailableApis holds the permitted backend API paths.
struct AvailableApis {
    std::vector<std::string> apiList;
};

// ApiListResponse is the available-API list's answer.
struct ApiListResponse {
    AvailableApis availableApis;
    AppStatus appStatus;
};

// kApiListPath is the available-API list's backend path.
inline constexpr std::string_view kApiListPath = "/api/mcp/apilist/available";

// decodeApiListResponse reads the answer body with the envelope's rules; a
// null or missing apiList gives an empty list.
common::Result<ApiListResponse> decodeApiListResponse(std::string_view body);

// GetAvailableApiPathsForToken asks the backend which API paths the holder of
// |token| may use; the list comes back exactly as received. An empty token is
// NoAccessTokenError, without a backend request.
common::Result<std::vector<std::string>> GetAvailableApiPathsForToken(const util::Backend& backend,
                                                                      const std::string& token);

// GetAvailableApiPaths does the same for the caller of an MCP request, whose
// token is taken from the request's HTTP headers.
common::Result<std::vector<std::string>> GetAvailableApiPaths(const util::Backend& backend,
                                                              const mcp::CallRequest& req);

}  // namespace rest

// The available-API list for the caller of an MCP request.
#include "rest/apilist.hpp"

#include "tools/handler.hpp"

namespace rest {

common::Result<std::vector<std::string>> GetAvailableApiPaths(const mcp::CallRequest& req) {
    auto token = tools::ExtractAccessToken(req);
    if (!token) return token.error();
    return GetAvailableApiPathsForToken(*token);
}

}  // namespace rest

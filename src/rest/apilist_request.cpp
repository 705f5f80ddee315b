// The available-API list for the caller of an MCP request.
#include "rest/apilist.hpp"

// Until the tool framework's header is on this branch, its token lookup is
// declared here with the same signature (tools/handler.hpp).
namespace tools {
common::Result<std::string> ExtractAccessToken(const mcp::CallRequest& req);
}  // namespace tools

namespace rest {

common::Result<std::vector<std::string>> GetAvailableApiPaths(const mcp::CallRequest& req) {
    auto token = tools::ExtractAccessToken(req);
    if (!token) return token.error();
    return GetAvailableApiPathsForToken(*token);
}

}  // namespace rest

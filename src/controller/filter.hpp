// The per-caller tool availability filter: the MCP server's one middleware.
// It narrows each tools/list answer to the tools whose backend operation the
// caller may use, as the backend's available-API list says. It only narrows
// what a client is shown; tools/call passes untouched.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "mcp/server.hpp"
#include "mcp/tool.hpp"
#include "util/backend.hpp"

namespace controller {

// ApiPathsLookup asks the backend for the caller's available API paths.
using ApiPathsLookup = std::function<common::Result<std::vector<std::string>>(const mcp::CallRequest&)>;

// createAvailableToolMap maps backend API paths (lower-cased, whole-string
// match against the tool table) to the set of tool names they make available.
std::set<std::string> createAvailableToolMap(const std::vector<std::string>& apiPaths);

// availabilityFilter returns the middleware; each tools/list causes one
// lookup and nothing is cached.
mcp::Middleware availabilityFilter(ApiPathsLookup lookup);

// availabilityFilter asking |backend| for the caller's list.
mcp::Middleware availabilityFilter(util::BackendPtr backend);

}  // namespace controller

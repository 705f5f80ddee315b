// The server's own base URL, under which the agent's machine reaches the routes.
#pragma once

#include <string>
#include <string_view>

namespace rest {

// OwnBaseUrl is |mcpHost| (MCP_HOST) as set when non-empty, else
// "http://127.0.0.1:" and |port| (PORT; 8080 when empty).
std::string OwnBaseUrl(std::string_view mcpHost, std::string_view port);

}  // namespace rest

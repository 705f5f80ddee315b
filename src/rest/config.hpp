// The server's own base URL, under which the agent's machine reaches the routes.
#pragma once

#include <string>

namespace rest {

// THIS_BASEURL is MCP_HOST as set when non-empty, else "http://127.0.0.1:" and
// PORT (8080 when unset or empty). Formed once by InitThisBaseUrl at start.
extern std::string THIS_BASEURL;

void InitThisBaseUrl();

}  // namespace rest

// Relay route /norvak/mcp/rest/chat/create-talk to the backend's /api/chat/create-talk.
#pragma once

#include <string_view>

#include "common/httpserver/handler.hpp"

namespace rest::chat::createtalk {

// RoutePath is where this server takes the upload.
inline constexpr std::string_view RoutePath = "/norvak/mcp/rest/chat/create-talk";
// ApiPath is the backend path the upload goes to.
inline constexpr std::string_view ApiPath = "/api/chat/create-talk";

// Proxy relays a POST with a temporary ticket to ApiPath.
void Proxy(httpserver::Request& r, httpserver::ResponseWriter& w);

}  // namespace rest::chat::createtalk

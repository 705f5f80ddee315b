// Relay route /norvak/mcp/rest/chat/post-message-image to the backend's /api/chat/post-message-image.
#pragma once

#include <string_view>

#include "common/httpserver/handler.hpp"

namespace rest::chat::postmessageimage {

// RoutePath is where this server takes the upload.
inline constexpr std::string_view RoutePath = "/norvak/mcp/rest/chat/post-message-image";
// ApiPath is the backend path the upload goes to.
inline constexpr std::string_view ApiPath = "/api/chat/post-message-image";

// Proxy relays a POST with a temporary ticket to ApiPath.
void Proxy(httpserver::Request& r, httpserver::ResponseWriter& w);

}  // namespace rest::chat::postmessageimage

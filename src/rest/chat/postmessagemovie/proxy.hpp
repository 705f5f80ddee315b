// Relay route /norvak/mcp/rest/chat/post-message-movie to the backend's /api/chat/post-message-movie.
#pragma once

#include <string_view>

#include "common/httpserver/handler.hpp"

namespace rest::chat::postmessagemovie {

// RoutePath is where this server takes the upload.
inline constexpr std::string_view RoutePath = "/norvak/mcp/rest/chat/post-message-movie";
// ApiPath is the backend path the upload goes to.
inline constexpr std::string_view ApiPath = "/api/chat/post-message-movie";

// Proxy relays a POST with a temporary ticket to ApiPath.
void Proxy(httpserver::Request& r, httpserver::ResponseWriter& w);

}  // namespace rest::chat::postmessagemovie

// The upload relay's routes: where this server takes each upload and the
// backend path it goes on to. The router mounts every one; the procedure
// tools name theirs in the commands they hand out.
#pragma once

#include <string_view>

namespace rest {

struct RelayRoute {
    std::string_view routePath;  // on this server
    std::string_view apiPath;    // on the backend
};

inline constexpr RelayRoute kCreateTalkRoute{"/norvak/mcp/rest/chat/create-talk", "/api/chat/create-talk"};
inline constexpr RelayRoute kPostMessageAttachedRoute{"/norvak/mcp/rest/chat/post-message-attached",
                                                      "/api/chat/post-message-attached"};
inline constexpr RelayRoute kPostMessageImageRoute{"/norvak/mcp/rest/chat/post-message-image",
                                                   "/api/chat/post-message-image"};
inline constexpr RelayRoute kPostMessageLocationRoute{"/norvak/mcp/rest/chat/post-message-location",
                                                      "/api/chat/post-message-location"};
inline constexpr RelayRoute kPostMessageMovieRoute{"/norvak/mcp/rest/chat/post-message-movie",
                                                   "/api/chat/post-message-movie"};

inline constexpr RelayRoute kRelayRoutes[] = {kCreateTalkRoute, kPostMessageAttachedRoute, kPostMessageImageRoute,
                                              kPostMessageLocationRoute, kPostMessageMovieRoute};

}  // namespace rest

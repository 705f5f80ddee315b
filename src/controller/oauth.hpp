// OAuth protected-resource side of the MCP endpoint: the metadata document
// that points clients to the authorization server, and the bearer-token gate.
// The server never talks to the authorization server itself; a bearer token is
// judged by its JWT expiry (read unverified) and by the backend's token check.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/httpserver/handler.hpp"
#include "util/backend.hpp"

namespace controller {

// oauthConfig is built once at start; its absence means OAuth is off.
struct oauthConfig {
    std::string authorizationServer;  // trimmed OAUTH_AUTHORIZATION_SERVER
    std::string resourceURL;          // base + "/norvak/mcp/tools"
    std::string resourceMetadataURL;  // base + "/norvak/mcp/rest/oauth-protected-resource"
    std::vector<std::string> scopes;  // from OAUTH_SCOPES
};

// makeOAuthConfig builds the configuration from OAUTH_AUTHORIZATION_SERVER,
// OAUTH_SCOPES and the own base URL as given; nothing when the authorization
// server is blank.
std::optional<oauthConfig> makeOAuthConfig(std::string_view authorizationServer, std::string_view scopes,
                                           std::string_view thisBaseUrl);

// encodeMetadata writes the protected-resource metadata document (compact
// JSON, fixed key order, no trailing newline).
common::Result<std::string> encodeMetadata(const oauthConfig& cfg);

// metadataHandler serves the document: GET 200, OPTIONS 204, others 405, with
// the access-control headers on every answer. The document is encoded once.
httpserver::Handler metadataHandler(const oauthConfig& cfg);

// RouteRegistrar registers a handler on an exact path of the multiplexer.
using RouteRegistrar = std::function<void(const std::string& path, httpserver::Handler handler)>;

// routeOAuth registers one metadata handler on the three metadata paths, in order.
void routeOAuth(const RouteRegistrar& handle, const oauthConfig& cfg);

using TimePoint = std::chrono::system_clock::time_point;
// Clock yields the current time; tests pass a fixed one.
using Clock = std::function<TimePoint()>;

// TokenInfo is what the gate learns of an accepted bearer token.
struct TokenInfo {
    std::optional<std::chrono::sys_seconds> expiration;
};

// InvalidTokenError ("invalid token") is the kind of refusal answered with 401;
// the gate recognises it through wrapping.
extern const common::Error InvalidTokenError;

// getJwtExpiration reads the exp claim from an unverified JWT payload; none
// when the token is no JWT, the payload is unreadable, or exp is 0 or missing.
std::optional<std::chrono::sys_seconds> getJwtExpiration(std::string_view token);

// verifyAccessToken rejects a JWT that has expired by |now| without asking the
// backend; otherwise the backend's token check decides. Errors other than the
// invalid-token kind are failures to ask.
common::Result<TokenInfo> verifyAccessToken(const util::Backend& backend, const std::string& token,
                                            const Clock& now = {});

// requireAccessToken wraps |next| in the bearer-token gate. Requests with a
// direct token header pass unchecked (the backend judges that token per tool
// call); others need an accepted bearer token.
httpserver::Handler requireAccessToken(const oauthConfig& cfg, util::BackendPtr backend, httpserver::Handler next,
                                       Clock now = {});

}  // namespace controller

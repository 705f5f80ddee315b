// Backend account calls: the access-token check, and the AppStatus envelope
// that every backend JSON answer carries and that both account calls judge.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/for_common/http_client.hpp"
#include "util/backend.hpp"

namespace rest {

// AppStatus is the backend's outcome object: "S000" success, "E282" invalid
// token (meaningful to the token check only), anything else a failure.
struct AppStatus {
    std::string code;
    std::string message;
};

// CheckAccessTokenResponse is the token check's answer; other members are ignored.
struct CheckAccessTokenResponse {
    AppStatus appStatus;
};

// InvalidAccessTokenError means the backend rejected the token.
extern const common::Error InvalidAccessTokenError;
// NoAccessTokenError means the MCP request carried an empty access token.
extern const common::Error NoAccessTokenError;

// kAccessTokenCheckPath is the token check's backend path.
inline constexpr std::string_view kAccessTokenCheckPath = "/api/mcp/accesstoken/check";

// CheckAccessToken asks the backend whether |token| is valid: an empty error
// means accepted, InvalidAccessTokenError rejected, anything else a failure to ask.
common::Error CheckAccessToken(const util::Backend& backend, const std::string& token);

// decodeCheckAccessTokenResponse reads the answer body: keys match ignoring
// case, unknown keys are ignored, missing members keep their defaults.
common::Result<CheckAccessTokenResponse> decodeCheckAccessTokenResponse(std::string_view body);

// postAccountApi sends the account-call POST ("{}" body, Origin, bearer token)
// to |path| on the host of the base URL, whose own path is replaced. Errors
// are the base-URL, build and send failures, already worded for |path|.
common::Result<for_common::ClientResponse> postAccountApi(const util::Backend& backend, std::string_view path,
                                                          const std::string& token);

// The answer decoding shared by both account calls. Keys match ignoring case
// at every level, unknown keys are ignored, null leaves a member as it is, and
// a value of the wrong type is an error naming the member.
bool jsonKeyMatches(std::string_view key, std::string_view field);
common::Result<nlohmann::ordered_json> parseJsonBody(std::string_view body);
common::Error decodeJsonString(const nlohmann::ordered_json& v, std::string_view where, std::string& out);
common::Error decodeAppStatus(const nlohmann::ordered_json& v, std::string_view where, AppStatus& out);

// decodeAccountBody reads the body of a 200 answer and decodes it with
// |decode|; a read or decode failure comes back worded for |path|.
template <class T>
common::Result<T> decodeAccountBody(std::string_view path, const for_common::ClientResponse& resp,
                                    common::Result<T> (*decode)(std::string_view)) {
    if (resp.body_error)
        return common::WrapErrorf(resp.body_error,
                                  "Norvak の外部連携APIのレスポンスボディの読み込みに失敗しました ({}): {}", path,
                                  resp.body_error.message());
    auto decoded = decode(resp.body);
    if (!decoded)
        return common::WrapErrorf(decoded.error(), "Norvak の外部連携APIのレスポンスボディの変換に失敗しました ({}): {}",
                                  path, decoded.error().message());
    return decoded;
}

// appStatusError is the failure for an AppStatus the caller does not accept.
common::Error appStatusError(const AppStatus& st);

}  // namespace rest

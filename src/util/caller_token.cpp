#include "util/caller_token.hpp"

#include "common/headers.hpp"
#include "common/text.hpp"

namespace util {

const common::Error NoHeadersError = common::Error::New("リクエストヘッダを取得できない");
const common::Error NoAccessTokenFoundError = common::Error::New("アクセストークンを取得できない");

common::Result<std::string> ExtractAccessToken(const mcp::CallRequest& req) {
    if (!req.headers) return NoHeadersError;
    const common::Headers& h = *req.headers;
    if (h.Has("x-norvak-access-token")) return h.Get("x-norvak-access-token");
    if (h.Has("x-api-key")) return h.Get("x-api-key");
    if (h.Has("authorization")) {
        // Get returns a copy: keep it alive while the trimmed view is read.
        const std::string raw = h.Get("authorization");
        std::string_view v = common::TrimSpace(raw);
        constexpr std::string_view kBearer = "bearer ";
        if (common::Headers::NameEquals(v.substr(0, kBearer.size()), kBearer))
            return std::string(v.substr(kBearer.size()));
    }
    return NoAccessTokenFoundError;
}

}  // namespace util

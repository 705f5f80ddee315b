/*
 * Publishes the OAuth protected-resource metadata and puts a bearer-token gate in front of an
 * endpoint. makeOAuthConfig turns raw settings into the config from which routeOAuth and
 * requireAccessToken build their handlers; these capture what they need, so the config need not
 * outlive them. A request without a direct token header has its Authorization header split, then
 * goes to verifyAccessToken, which looks at the JWT expiry locally before it asks the backend. The
 * expiry is checked again afterwards, and only then does the wrapped handler run. Refusals carry a
 * challenge that names the metadata URL.
 */
#include "controller/oauth.hpp"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "rest/access_token_check.hpp"

namespace controller {

const common::Error InvalidTokenError = common::Error::New("invalid token");

namespace {

constexpr std::string_view kMetadataPaths[] = {
    "/norvak/mcp/rest/oauth-protected-resource",
    "/.well-known/oauth-protected-resource",
    "/.well-known/oauth-protected-resource/norvak/mcp/tools",
};

// splitFields splits at runs of Unicode white space, dropping empty fields.
std::vector<std::string_view> splitFields(std::string_view s) {
    // The views point into s, so the caller must keep that text alive while it uses them.
    std::vector<std::string_view> out;
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < s.size();) {
        size_t len;
        const bool space = common::IsSpace(common::DecodeRune(s, i, &len));
        if (space && start != std::string_view::npos) {
            out.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        // Steps by the decoded length, so a multi-byte space such as C2 A0 is skipped whole and no
        // field starts in the middle of a character.
        i += len;
    }
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}

bool isBefore(std::chrono::sys_seconds exp, TimePoint now) {
    // Compared in whole seconds first so that any 64-bit exp is safe.
    const auto nowSeconds = std::chrono::floor<std::chrono::seconds>(now);
    if (exp != nowSeconds) return exp < nowSeconds;
    // Within the same second a fraction decides: exp 1700000000 is before 1700000000.5 but not
    // before exactly 1700000000.
    return now > nowSeconds;
}

// An empty Clock, the default argument, means the system clock; calling it unchecked would throw.
TimePoint currentTime(const Clock& now) { return now ? now() : std::chrono::system_clock::now(); }

std::string wwwAuthenticate(std::string_view metadataUrl) {
    std::string v = "Bearer resource_metadata=\"";
    // The URL goes into a quoted string, so a"b\c is written as a\"b\\c and cannot end the
    // parameter early.
    for (char c : metadataUrl) {
        if (c == '"' || c == '\\') v.push_back('\\');
        v.push_back(c);
    }
    v.push_back('"');
    return v;
}

void setCorsHeaders(httpserver::ResponseWriter& w) {
    auto& h = w.headers();
    h.Set("Access-Control-Allow-Origin", "*");
    h.Set("Access-Control-Allow-Methods", "GET, OPTIONS");
    h.Set("Access-Control-Allow-Headers", "Content-Type");
}

}  // namespace

std::optional<oauthConfig> makeOAuthConfig(std::string_view authorizationServer, std::string_view scopes,
                                           std::string_view thisBaseUrl) {
    const auto server = common::TrimSpace(authorizationServer);
    if (server.empty()) return std::nullopt;

    oauthConfig cfg;
    cfg.authorizationServer = std::string(server);

    // The fields come from the untrimmed value; only a blank one is replaced.
    const std::string_view raw = common::TrimSpace(scopes).empty() ? "openid,offline_access" : scopes;
    size_t start = 0;
    // Runs one step past the end so that the last scope is closed like the others; the size test
    // comes first, so raw[i] is not read there. Empty pieces are dropped: ",a,, b ," gives a and
    // b. A tab does not separate.
    for (size_t i = 0; i <= raw.size(); ++i) {
        if (i == raw.size() || raw[i] == ',' || raw[i] == ' ') {
            if (i > start) cfg.scopes.emplace_back(raw.substr(start, i - start));
            start = i + 1;
        }
    }

    std::string_view base = thisBaseUrl;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    cfg.resourceURL = std::string(base) + "/norvak/mcp/tools";
    cfg.resourceMetadataURL = std::string(base) + "/norvak/mcp/rest/oauth-protected-resource";
    return cfg;
}

common::Result<std::string> encodeMetadata(const oauthConfig& cfg) {
    // ordered_json keeps insertion order, so the order of these assignments is the key order of
    // the document.
    nlohmann::ordered_json doc;
    doc["resource"] = cfg.resourceURL;
    doc["authorization_servers"] = nlohmann::ordered_json::array({cfg.authorizationServer});
    // A setting of separators only, such as ",,", leaves no scopes; the key is then left out
    // instead of written as an empty array.
    if (!cfg.scopes.empty()) doc["scopes_supported"] = cfg.scopes;
    doc["bearer_methods_supported"] = nlohmann::ordered_json::array({"header"});
    doc["resource_name"] = "Norvak";
    try {
        return doc.dump();
    } catch (const nlohmann::json::exception& e) {
        // Text that is not valid UTF-8 cannot be written as JSON.
        return common::Errorf("{}", e.what());
    }
}

httpserver::Handler metadataHandler(const oauthConfig& cfg) {
    // Copies of the handler share this one result. A failed encoding is kept as well and turns
    // each GET into a 500.
    auto document = std::make_shared<const common::Result<std::string>>(encodeMetadata(cfg));
    return [document](httpserver::Request& r, httpserver::ResponseWriter& w) {
        // Set ahead of the branches so that the early returns carry these headers too.
        setCorsHeaders(w);
        if (r.method == "OPTIONS") {
            w.WriteHeader(204);
            return;
        }
        if (r.method != "GET") {
            httpserver::WriteText(w, 405, "Method not allowed\n");
            return;
        }
        if (!document->ok()) {
            httpserver::WriteText(w, 500, "Failed to encode metadata\n");
            return;
        }
        w.headers().Set("Content-Type", "application/json");
        w.WriteHeader(200);
        w.Write(**document + "\n");
    };
}

void routeOAuth(const RouteRegistrar& handle, const oauthConfig& cfg) {
    auto handler = metadataHandler(cfg);
    for (auto path : kMetadataPaths) handle(std::string(path), handler);
}

std::optional<std::chrono::sys_seconds> getJwtExpiration(std::string_view token) {
    const size_t dot1 = token.find('.');
    if (dot1 == std::string_view::npos) return std::nullopt;
    const size_t dot2 = token.find('.', dot1 + 1);
    // Exactly two dots are required: "a.b" and "a.b.c.d" both give no expiry.
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) return std::nullopt;

    const auto payload = common::DecodeBase64Url(token.substr(dot1 + 1, dot2 - dot1 - 1));
    if (!payload) return std::nullopt;

    nlohmann::ordered_json claims;
    try {
        claims = nlohmann::ordered_json::parse(*payload);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!claims.is_object()) return std::nullopt;

    // Later members win, as a decoder matching names ignoring case would do.
    std::optional<int64_t> exp;
    for (const auto& [key, value] : claims.items()) {
        if (!common::EqualFold(key, "exp")) continue;
        if (value.is_null()) {
            exp.reset();
        } else if (value.is_number_integer() && !value.is_number_unsigned()) {
            // Takes the negative numbers: the parser stores non-negative integers as unsigned, and
            // is_number_integer holds for those too.
            exp = value.get<int64_t>();
        } else if (value.is_number_unsigned() &&
                   value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            // The bound keeps this cast lossless: 9000000000000000000 passes, 18446744073709551615
            // does not.
            exp = static_cast<int64_t>(value.get<uint64_t>());
        } else {
            // A fraction, string or too large number ends the reading, even if an earlier member
            // gave a usable value.
            return std::nullopt;
        }
    }
    if (!exp || *exp == 0) return std::nullopt;
    return std::chrono::sys_seconds(std::chrono::seconds(*exp));
}

common::Result<TokenInfo> verifyAccessToken(const util::Backend& backend, const std::string& token,
                                            const Clock& now) {
    const auto exp = getJwtExpiration(token);
    // A token without a readable expiry is not refused here; the backend decides on it.
    if (exp && isBefore(*exp, currentTime(now)))
        return common::WrapErrorf(InvalidTokenError, "{}: アクセストークンの有効期限が切れています。",
                                  InvalidTokenError.message());

    if (auto err = rest::CheckAccessToken(backend, token)) {
        if (err.Is(rest::InvalidAccessTokenError))
            return common::WrapErrorf(InvalidTokenError, "{}: {}", InvalidTokenError.message(), err.message());
        // Stays outside the invalid-token kind, so the gate answers 500 without a challenge.
        return err;
    }
    return TokenInfo{exp};
}

httpserver::Handler requireAccessToken(const oauthConfig& cfg, util::BackendPtr backend, httpserver::Handler next,
                                       Clock now) {
    const std::string challenge = wwwAuthenticate(cfg.resourceMetadataURL);
    return [challenge, backend = std::move(backend), next = std::move(next), now = std::move(now)](
               httpserver::Request& r, httpserver::ResponseWriter& w) {
        // A header that is present but empty counts as missing.
        if (!r.headers.Get("x-norvak-access-token").empty() || !r.headers.Get("x-api-key").empty()) {
            next(r, w);
            return;
        }

        auto refuse = [&](std::string_view text) {
            w.headers().Set("WWW-Authenticate", challenge);
            httpserver::WriteText(w, 401, std::string(text) + "\n");
        };

        // Kept in a named local because fields holds views into it.
        const std::string authorization = r.headers.Get("Authorization");
        const auto fields = splitFields(authorization);
        if (fields.size() != 2 || common::ToLowerAscii(fields[0]) != "bearer") {
            refuse("no bearer token");
            return;
        }

        auto info = verifyAccessToken(*backend, std::string(fields[1]), now);
        if (!info) {
            if (info.error().Is(InvalidTokenError))
                refuse(info.error().message());
            else
                httpserver::WriteText(w, 500, info.error().message() + "\n");
            return;
        }
        // The backend call takes time, so the clock is read again: a token with 60 seconds left is
        // refused if 120 have passed meanwhile.
        if (info->expiration && isBefore(*info->expiration, currentTime(now))) {
            refuse("token expired");
            return;
        }
        next(r, w);
    };
}

}  // namespace controller

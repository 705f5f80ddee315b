/*
 * Exercises the OAuth code through its public functions: expiry reading from handmade JWTs, the
 * bearer-token gate, the parsing of settings and the metadata answers. Most tests walk a table of
 * rows. The gate's table is a parameterized suite in which a case scripts the backend's answers,
 * sends one request through the wrapped handler, then checks both the reply and what the backend
 * received. Its clock starts at kNow, half a second past a whole second, and moves only when the
 * case sets a step.
 */
#include "controller/oauth.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "common/env.hpp"
#include "common/httpserver/fake_http_for_test.hpp"
#include "tools/testkit/fake_backend.hpp"

namespace controller {
namespace {

using httpserver::testing::FakeRequest;
using httpserver::testing::FakeResponseWriter;
using std::chrono::seconds;

// Unpadded base64url, as JWT segments are written.
std::string base64Url(std::string_view in, bool pad = false) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Holds the input bits, newest lowest. Old bits may overflow out of the top, which does no
    // harm because they have already been written.
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : in) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            // Takes the oldest six unwritten bits; the mask removes those written before.
            out.push_back(abc[(acc >> bits) & 63]);
        }
    }
    // Fills the last character with zero bits on the right: one input byte leaves 2 bits, which
    // are shifted left by 4.
    if (bits > 0) out.push_back(abc[(acc << (6 - bits)) & 63]);
    while (pad && out.size() % 4 != 0) out.push_back('=');
    return out;
}

// Padding applies to the payload only. The third segment is a fixed text, which is enough because
// getJwtExpiration never reads it.
std::string jwt(const std::string& payload, bool pad = false) {
    return base64Url(R"({"alg":"RS256","typ":"JWT"})") + "." + base64Url(payload, pad) + ".c2ln";
}

// The half second makes a token whose exp equals kNowSec count as expired already, which the case
// ExpiryWithinTheSecondCounts relies on.
const TimePoint kNow = TimePoint(seconds(1'700'000'000)) + std::chrono::milliseconds(500);
const int64_t kNowSec = 1'700'000'000;

std::string expClaim(int64_t exp) { return R"({"sub":"u","exp":)" + std::to_string(exp) + "}"; }

TEST(JwtExpiration, ReadsOnlyWellFormedIntegerClaims) {
    struct Row {
        std::string token;
        std::optional<int64_t> want;
    };
    // The rows first vary the claim, then the shape of the token: a padded payload, two segments,
    // four segments, a "+" that the URL alphabet lacks, and a text without dots. Each of these
    // shapes must give no expiry, although the payload itself would read as exp 12.
    const std::vector<Row> rows = {
        {jwt(expClaim(kNowSec)), kNowSec},
        {jwt(R"({"EXP":42})"), 42},
        {jwt(R"({"exp":-5})"), -5},
        {jwt(R"({"exp":9000000000000000000})"), 9'000'000'000'000'000'000},
        {jwt(R"({"exp":1,"Exp":7})"), 7},  // the later member wins
        {jwt(R"({"exp":0})"), std::nullopt},
        {jwt(R"({"sub":"u"})"), std::nullopt},
        {jwt(R"({"exp":null})"), std::nullopt},
        {jwt(R"({"exp":1.5})"), std::nullopt},
        {jwt(R"({"exp":"123"})"), std::nullopt},
        {jwt(R"({"exp":18446744073709551615})"), std::nullopt},
        {jwt(R"([1,2])"), std::nullopt},
        {jwt("not json"), std::nullopt},
        {jwt(R"({"exp":12})", true), std::nullopt},  // payload "eyJleHAiOjEyfQ==" is padded
        {"a." + base64Url(R"({"exp":12})"), std::nullopt},
        {"a." + base64Url(R"({"exp":12})") + ".b.c", std::nullopt},
        {"a." + base64Url(R"({"exp":12})").replace(0, 1, "+") + ".c", std::nullopt},
        {"opaque-token", std::nullopt},
    };
    for (const auto& r : rows) {
        auto got = getJwtExpiration(r.token);
        if (!r.want) {
            EXPECT_FALSE(got.has_value()) << r.token;
        } else {
            // ASSERT ends the test here, so the next line does not dereference an empty optional.
            ASSERT_TRUE(got.has_value()) << r.token;
            EXPECT_EQ(got->time_since_epoch().count(), *r.want) << r.token;
        }
    }
}

// One request through the gate and what it should meet.
struct GateCase {
    std::string name;
    // When the backend is asked and checked is empty, the last header must be the Authorization
    // one, since the expected token is cut from it.
    std::vector<std::pair<std::string, std::string>> headers;
    // Given out in this order; it stays empty where the gate must decide without the backend.
    std::vector<std::pair<int, std::string>> backend;  // scripted answers to the token check
    int status;             // 0: reaches the endpoint
    std::string body;       // refusal body without the newline
    bool challenge;         // refusal carries WWW-Authenticate
    size_t backendCalls;
    seconds clockStep{0};   // how far the clock moves on each reading
    std::string checked{};  // token sent to the backend; default: the text after "Bearer "
};

// GoogleTest finds this overload by argument type and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

const std::string kOk = R"({"appStatus":{"code":"S000","message":""}})";
// Repeats the text that verifyAccessToken builds, prefix included, so a change of wording there
// must be made here too.
const std::string kExpiredText = "invalid token: アクセストークンの有効期限が切れています。";

class Gate : public ::testing::TestWithParam<GateCase> {
protected:
    // GoogleTest builds a new fixture for each case, so the recorded requests belong to that case
    // alone.
    tools::testkit::FakeBackend sender{"https://api.example.com"};
};

TEST_P(Gate, AdmitsOrRefuses) {
    const auto& c = GetParam();
    for (const auto& [status, body] : c.backend) sender.Answer(status, body);
    // The blank scopes fall back to the default and play no part here; the base URL is the one
    // expected in the challenge below.
    auto cfg = makeOAuthConfig("https://auth.example.com", "", "http://127.0.0.1:8080");
    ASSERT_TRUE(cfg);

    int reached = 0;
    // Shared because the clock is copied into a std::function, and copies must advance the same
    // time. A reading returns the value and then moves it: with a step of 120 seconds the first
    // sees kNow and the second kNow plus 120.
    auto t = std::make_shared<TimePoint>(kNow);
    auto handler = requireAccessToken(*cfg, sender.backend(), [&](httpserver::Request&, httpserver::ResponseWriter& w) {
        ++reached;
        // The gate itself never answers 202, so this status proves that the reply came from the
        // endpoint.
        w.WriteHeader(202);
    }, [t, step = c.clockStep] { auto now = *t; *t += step; return now; });

    FakeRequest req("POST", "/norvak/mcp/tools");
    for (const auto& [k, v] : c.headers) req.headers.Add(k, v);
    FakeResponseWriter w;
    handler(req, w);

    EXPECT_EQ(sender.sent().size(), c.backendCalls);
    for (const auto& r : sender.sent()) {
        // Drops the 7 characters of "Bearer ", which also fits "bEaReR ". The case with other
        // white space around the token has to name it in checked.
        const std::string token = c.checked.empty() ? c.headers.back().second.substr(7) : c.checked;
        // The backend must see the scheme in its normal spelling, however the caller wrote it.
        EXPECT_EQ(r.headers.Get("Authorization"), "Bearer " + token);
    }
    // An admitted request must reach the endpoint exactly once, and the refusal checks below do
    // not apply to it.
    if (c.status == 0) {
        EXPECT_EQ(reached, 1);
        EXPECT_EQ(w.status, 202);
        return;
    }
    // A refusal must not run the endpoint at all, not even before the error is written.
    EXPECT_EQ(reached, 0);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.body + "\n");
    EXPECT_EQ(w.sent.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.sent.Get("X-Content-Type-Options"), "nosniff");
    if (c.challenge)
        EXPECT_EQ(w.sent.Values("WWW-Authenticate"),
                  std::vector<std::string>{
                      R"(Bearer resource_metadata="http://127.0.0.1:8080/norvak/mcp/rest/oauth-protected-resource")"});
    else
        EXPECT_FALSE(w.sent.Has("WWW-Authenticate"));
}

using H = std::vector<std::pair<std::string, std::string>>;

// The last argument turns each name into part of the test name, so names must be unique and hold
// only letters, digits or underscores. PaddedPayloadJudgedByBackend has an exp 60 seconds in the
// past, yet it passes: the padded payload cannot be read, so the backend's answer decides.
// ExpiredWhileChecking is valid by 60 seconds at the first reading and 60 seconds too late at the
// second. The two cases that expect 500 carry no challenge, because a failure to ask is not a
// verdict on the token.
INSTANTIATE_TEST_SUITE_P(
    Rows, Gate,
    ::testing::Values(
        GateCase{"ApiKeyPassesUnchecked", H{{"X-Api-Key", "k"}}, {}, 0, "", false, 0},
        GateCase{"DirectTokenPassesUnchecked", H{{"x-norvak-access-token", "t"}, {"Authorization", "Bearer x"}},
                 {}, 0, "", false, 0},
        GateCase{"EmptyDirectHeaderIsNoToken", H{{"x-api-key", ""}}, {}, 401, "no bearer token", true, 0},
        GateCase{"BearerAlone", H{{"Authorization", "Bearer"}}, {}, 401, "no bearer token", true, 0},
        GateCase{"ThreeFields", H{{"Authorization", "Bearer a b"}}, {}, 401, "no bearer token", true, 0},
        GateCase{"OtherScheme", H{{"Authorization", "Basic YTpi"}}, {}, 401, "no bearer token", true, 0},
        GateCase{"SchemeAnyCaseOpaqueToken", H{{"Authorization", "bEaReR opaque"}}, {{200, kOk}}, 0, "", false, 1},
        GateCase{"SplitAtUnicodeSpace", H{{"Authorization", " Bearer\xC2\xA0\topaque "}}, {{200, kOk}}, 0, "",
                 false, 1, seconds(0), "opaque"},
        GateCase{"ExpiredJwtNotSentToBackend", H{{"Authorization", "Bearer " + jwt(expClaim(kNowSec - 60))}}, {},
                 401, kExpiredText, true, 0},
        GateCase{"ExpiryWithinTheSecondCounts", H{{"Authorization", "Bearer " + jwt(expClaim(kNowSec))}}, {}, 401,
                 kExpiredText, true, 0},
        GateCase{"FutureJwtCheckedOnce", H{{"Authorization", "Bearer " + jwt(expClaim(kNowSec + 60))}},
                 {{200, kOk}}, 0, "", false, 1},
        GateCase{"JwtWithoutExp", H{{"Authorization", "Bearer " + jwt(R"({"sub":"u"})")}}, {{200, kOk}}, 0, "",
                 false, 1},
        GateCase{"JwtWithZeroExp", H{{"Authorization", "Bearer " + jwt(expClaim(0))}}, {{200, kOk}}, 0, "", false,
                 1},
        GateCase{"PaddedPayloadJudgedByBackend",
                 H{{"Authorization", "Bearer " + jwt(expClaim(kNowSec - 60), true)}}, {{200, kOk}}, 0, "", false, 1},
        GateCase{"BackendRejectsByCode", H{{"Authorization", "Bearer opaque"}},
                 {{200, R"({"appStatus":{"code":"E282"}})"}}, 401, "invalid token: 不正なアクセストークンです。",
                 true, 1},
        GateCase{"BackendRejectsByStatus", H{{"Authorization", "Bearer opaque"}}, {{403, ""}}, 401,
                 "invalid token: 不正なアクセストークンです。", true, 1},
        GateCase{"BackendFailureIs500", H{{"Authorization", "Bearer opaque"}}, {{500, ""}}, 500,
                 "Norvak の外部連携APIのレスポンスがエラー (/api/mcp/accesstoken/check): 500 Internal Server Error",
                 false, 1},
        GateCase{"OtherAppStatusIs500", H{{"Authorization", "Bearer opaque"}},
                 {{200, R"({"appStatus":{"code":"E999","message":"m"}})"}}, 500,
                 "Norvak の外部連携APIのAppステータスが不正です (コード:E999, メッセージ: m)", false, 1},
        GateCase{"ExpiredWhileChecking", H{{"Authorization", "Bearer " + jwt(expClaim(kNowSec + 60))}},
                 {{200, kOk}}, 401, "token expired", true, 1, seconds(120)}),
    [](const auto& info) { return info.param.name; });

TEST(GateChallenge, EscapesQuoteAndBackslash) {
    auto cfg = makeOAuthConfig("https://auth", "", R"(http://h/a"b\c)");
    ASSERT_TRUE(cfg);
    // No answers are scripted: a request without an Authorization header is refused before the
    // backend is asked.
    const tools::testkit::FakeBackend unused;
    auto handler = requireAccessToken(*cfg, unused.backend(), [](httpserver::Request&, httpserver::ResponseWriter&) {});
    FakeRequest req("POST", "/norvak/mcp/tools");
    FakeResponseWriter w;
    handler(req, w);
    EXPECT_EQ(w.status, 401);
    EXPECT_EQ(w.sent.Get("WWW-Authenticate"),
              R"(Bearer resource_metadata="http://h/a\"b\\c/norvak/mcp/rest/oauth-protected-resource")");
}

TEST(OAuthConfig, FromRawSettings) {
    struct Row {
        std::string server, scopes, base;
        std::optional<std::vector<std::string>> scopesWant;  // nullopt: OAuth off
        std::string resource;
    };
    const std::vector<Row> rows = {
        {" https://auth ", "", "http://127.0.0.1:8080", {{"openid", "offline_access"}},
         "http://127.0.0.1:8080/norvak/mcp/tools"},
        {"https://auth", " \t ", "http://h//", {{"openid", "offline_access"}}, "http://h/norvak/mcp/tools"},
        {"https://auth", "a b,c", "http://h", {{"a", "b", "c"}}, "http://h/norvak/mcp/tools"},
        {"https://auth", ",a,, b ,", "http://h", {{"a", "b"}}, "http://h/norvak/mcp/tools"},
        {"https://auth", "a\tb,c", "http://h", {{"a\tb", "c"}}, "http://h/norvak/mcp/tools"},
        {"https://auth", ",,,", "http://h", {std::vector<std::string>{}}, "http://h/norvak/mcp/tools"},
        {" \t\n", "a", "http://h", std::nullopt, ""},
    };
    for (const auto& r : rows) {
        auto cfg = makeOAuthConfig(r.server, r.scopes, r.base);
        ASSERT_EQ(cfg.has_value(), r.scopesWant.has_value()) << r.server;
        // The ASSERT above has shown that nothing was wanted here, so there are no fields to
        // compare.
        if (!cfg) continue;
        EXPECT_EQ(cfg->authorizationServer, "https://auth");
        EXPECT_EQ(cfg->scopes, *r.scopesWant) << r.scopes;
        EXPECT_EQ(cfg->resourceURL, r.resource);
        // 17 is the length of "/norvak/mcp/tools"; cutting it off leaves the base without its
        // trailing slashes.
        EXPECT_EQ(cfg->resourceMetadataURL,
                  r.resource.substr(0, r.resource.size() - 17) + "/norvak/mcp/rest/oauth-protected-resource");
    }
}

TEST(Metadata, DocumentBytes) {
    // Whole strings are compared, so key order and the absence of spaces are part of what is
    // tested. The scopes entry sits between head and tail and is missing for ",,".
    const std::string head = R"({"resource":"http://h/norvak/mcp/tools","authorization_servers":["https://auth"],)";
    const std::string tail = R"("bearer_methods_supported":["header"],"resource_name":"Norvak"})";
    struct Row {
        std::string scopes, want;
    };
    const std::vector<Row> rows = {
        {"", head + R"("scopes_supported":["openid","offline_access"],)" + tail},
        {"a b,c", head + R"("scopes_supported":["a","b","c"],)" + tail},
        {",,", head + tail},
    };
    for (const auto& r : rows) {
        auto doc = encodeMetadata(*makeOAuthConfig("https://auth", r.scopes, "http://h/"));
        ASSERT_TRUE(doc.ok());
        EXPECT_EQ(*doc, r.want) << r.scopes;
    }
}

TEST(Metadata, AnswersByMethodOnEveryPath) {
    std::vector<std::pair<std::string, httpserver::Handler>> routes;
    // This registrar stands in for the multiplexer and records the paths in the order of
    // registration, which the checks below depend on.
    routeOAuth([&](const std::string& p, httpserver::Handler h) { routes.emplace_back(p, std::move(h)); },
               *makeOAuthConfig("https://auth", "", "http://h"));
    ASSERT_EQ(routes.size(), 3u);
    EXPECT_EQ(routes[0].first, "/norvak/mcp/rest/oauth-protected-resource");
    EXPECT_EQ(routes[1].first, "/.well-known/oauth-protected-resource");
    EXPECT_EQ(routes[2].first, "/.well-known/oauth-protected-resource/norvak/mcp/tools");

    // encodeMetadata ends without a newline; the handler adds it when it writes the body.
    const std::string doc = *encodeMetadata(*makeOAuthConfig("https://auth", "", "http://h")) + "\n";
    struct Row {
        std::string method;
        int status;
        std::string body, contentType;
    };
    // HEAD is refused like POST, since the handler accepts no method but GET and OPTIONS.
    const std::vector<Row> rows = {
        {"GET", 200, doc, "application/json"},
        {"OPTIONS", 204, "", ""},
        {"POST", 405, "Method not allowed\n", "text/plain; charset=utf-8"},
        {"HEAD", 405, "Method not allowed\n", "text/plain; charset=utf-8"},
    };
    // Each handler serves all the rows in turn, so an answer that left state behind would disturb
    // the next one.
    for (const auto& [path, handler] : routes) {
        for (const auto& r : rows) {
            FakeRequest req(r.method, path);
            FakeResponseWriter w;
            handler(req, w);
            EXPECT_EQ(w.status, r.status) << path << " " << r.method;
            EXPECT_EQ(w.body, r.body) << path << " " << r.method;
            EXPECT_EQ(w.sent.Get("Content-Type"), r.contentType) << path << " " << r.method;
            // Checked for the 405 rows as well, because the headers must not depend on the method.
            EXPECT_EQ(w.sent.Get("Access-Control-Allow-Origin"), "*");
            EXPECT_EQ(w.sent.Get("Access-Control-Allow-Methods"), "GET, OPTIONS");
            EXPECT_EQ(w.sent.Get("Access-Control-Allow-Headers"), "Content-Type");
        }
    }
}

TEST(Metadata, UnencodableDocumentIs500) {
    // The byte FF never occurs in valid UTF-8, so the encoding fails. Building the handler still
    // succeeds, and the error shows only when a GET arrives.
    auto handler = metadataHandler(*makeOAuthConfig("https://auth/\xff", "", "http://h"));
    FakeRequest req("GET", "/.well-known/oauth-protected-resource");
    FakeResponseWriter w;
    handler(req, w);
    EXPECT_EQ(w.status, 500);
    EXPECT_EQ(w.body, "Failed to encode metadata\n");
    EXPECT_EQ(w.sent.Get("Access-Control-Allow-Origin"), "*");
}

}  // namespace
}  // namespace controller

// The caller's credentials: the access-token headers read by every tool call
// (ExtractAccessToken), the JWT expiry read by the bearer-token gate, and the
// gate itself with a stand-in backend whose verdict the input chooses.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "common/text.hpp"
#include "controller/oauth.hpp"
#include "fuzz_support.hpp"
#include "mcp/test_http.hpp"
#include "tools/handler.hpp"
#include "util/caller_token.hpp"

namespace {

std::string base64Url(std::string_view in) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : in) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kAlphabet[(acc >> bits) & 0x3F]);
        }
    }
    if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3F]);
    return out;
}

// expectedToken is the token rule written out once more, over owned strings.
std::optional<std::string> expectedToken(const common::Headers& h) {
    if (h.Has("x-norvak-access-token")) return h.Get("x-norvak-access-token");
    if (h.Has("x-api-key")) return h.Get("x-api-key");
    if (!h.Has("authorization")) return std::nullopt;
    const std::string raw = h.Get("authorization");
    const std::string v(common::TrimSpace(raw));
    if (v.size() < 7) return std::nullopt;
    for (size_t i = 0; i < 7; ++i) {
        char c = v[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != "bearer "[i]) return std::nullopt;
    }
    return v.substr(7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (fuzz::Quiet(), fuzz::Backend::Get(), true);
    (void)once;
    FuzzedDataProvider in(data, size);
    const uint8_t flags = in.ConsumeIntegral<uint8_t>();
    const int verdict = in.ConsumeIntegralInRange(0, 3);  // S000, E282, 401, 500
    // Within what the system clock's nanoseconds can hold (until 2242).
    const int64_t nowSeconds = in.ConsumeIntegralInRange<int64_t>(0, int64_t{1} << 33);
    const std::string direct = in.ConsumeRandomLengthString(64);
    const std::string apiKey = in.ConsumeRandomLengthString(64);
    std::string authorization = in.ConsumeRandomLengthString(512);
    // Half the inputs carry a JWT whose payload is the rest of the input, so
    // that the claims reader sees JSON rather than base64 noise.
    if (flags & 8) {
        const std::string payload = in.ConsumeRemainingBytesAsString();
        authorization = authorization.substr(0, 16) + "eyJhbGciOiJub25lIn0." + base64Url(payload) + ".c2ln";
    }

    common::Headers h;
    if (flags & 1) h.Add("X-Norvak-Access-Token", direct);
    if (flags & 2) h.Add("x-api-key", apiKey);
    if (flags & 4) h.Add("Authorization", authorization);
    if (flags & 16) h.Add("authorization", "Bearer second");

    // The token every tool call sends on.
    mcp::CallRequest call{&h, "fuzz"};
    auto token = util::ExtractAccessToken(call);
    auto want = expectedToken(h);
    fuzz::Check(token.ok() == want.has_value(), "token found or not", authorization);
    if (token.ok()) fuzz::Check(*token == *want, "token text", authorization + "\n" + *token);

    // The JWT expiry alone.
    (void)controller::getJwtExpiration(authorization);
    if (auto sp = authorization.find(' '); sp != std::string::npos)
        (void)controller::getJwtExpiration(std::string_view(authorization).substr(sp + 1));

    // The gate, with a fixed clock and the backend's verdict.
    auto& backend = fuzz::Backend::Get();
    backend.Reset();
    backend.answer = [verdict](const fuzz::Sent&) {
        for_common::ClientResponse r;
        r.status = verdict == 2 ? 401 : verdict == 3 ? 500 : 200;
        r.status_text = std::to_string(r.status);
        r.body = verdict == 1 ? R"({"appStatus":{"code":"E282"}})" : R"({"appStatus":{"code":"S000"}})";
        return r;
    };
    auto cfg = controller::makeOAuthConfig("https://auth.example", "", "http://127.0.0.1:8080");
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(nowSeconds));
    bool passed = false;
    auto gate = controller::requireAccessToken(
        *cfg, backend.backend(), [&](httpserver::Request&, httpserver::ResponseWriter&) { passed = true; }, [now] { return now; });
    mcp::testing::Exchange ex("");
    ex.req.headers = h;
    ex.Run(gate);

    const bool directHeader = !h.Get("x-norvak-access-token").empty() || !h.Get("x-api-key").empty();
    if (directHeader) fuzz::Check(passed && backend.sent.empty(), "a direct token header passes unchecked");
    if (passed && !directHeader) {
        // Only a bearer token the backend accepted, checked with that very token.
        fuzz::Check(verdict == 0 && backend.sent.size() == 1, "admitted without the backend's consent", authorization);
        const std::string sentAuth = backend.sent[0].headers.Get("Authorization");
        fuzz::Check(sentAuth.size() > 7 && h.Get("Authorization").find(sentAuth.substr(7)) != std::string::npos,
                    "checked another token", sentAuth);
    }
    if (!passed) {
        fuzz::Check(ex.rec.status == 401 || ex.rec.status == 500, "refusal status", std::to_string(ex.rec.status));
        if (ex.rec.status == 401) fuzz::Check(!ex.rec.staged.Get("WWW-Authenticate").empty(), "401 challenge");
    }
    return 0;
}

#include "util/caller_token.hpp"

#include <gtest/gtest.h>

namespace {

struct TokenCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool ok;
    std::string want;  // token, or the error text
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class ExtractAccessTokenTable : public testing::TestWithParam<TokenCase> {};

TEST_P(ExtractAccessTokenTable, Finds) {
    const auto& c = GetParam();
    common::Headers h;
    for (const auto& [k, v] : c.headers) h.Add(k, v);
    mcp::CallRequest req{&h, "t"};
    auto got = util::ExtractAccessToken(req);
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? *got : got.error().message());
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.want);
}

const char* kNoToken = "アクセストークンを取得できない";

INSTANTIATE_TEST_SUITE_P(
    All, ExtractAccessTokenTable,
    testing::Values(
        TokenCase{"NorvakHeader", {{"X-Norvak-Access-Token", "A"}}, true, "A"},
        TokenCase{"NorvakBeatsBearer", {{"Authorization", "Bearer B"}, {"x-norvak-access-token", "A"}}, true, "A"},
        TokenCase{"ApiKeyBeatsBearer", {{"authorization", "Bearer B"}, {"X-API-KEY", "K"}}, true, "K"},
        TokenCase{"NorvakBeatsApiKey", {{"x-api-key", "K"}, {"x-norvak-access-token", "A"}}, true, "A"},
        TokenCase{"FirstValueCounts", {{"x-norvak-access-token", "A1"}, {"x-norvak-access-token", "A2"}}, true, "A1"},
        TokenCase{"EmptyNorvakIsUsed", {{"x-norvak-access-token", ""}, {"authorization", "Bearer B"}}, true, ""},
        TokenCase{"NorvakNotTrimmed", {{"x-norvak-access-token", " A "}}, true, " A "},
        TokenCase{"BearerLower", {{"authorization", "bearer xyz"}}, true, "xyz"},
        TokenCase{"BearerUpper", {{"Authorization", "BEARER xyz"}}, true, "xyz"},
        TokenCase{"BearerTrimmedOutside", {{"authorization", "  Bearer xyz \t"}}, true, "xyz"},
        TokenCase{"BearerExtraBlanksKept", {{"authorization", "Bearer   xyz"}}, true, "  xyz"},
        // Longer than any in-place string buffer: the value lives on the heap.
        TokenCase{"BearerLongToken",
                  {{"Authorization", "Bearer eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1c2VyLTAxIn0.c2lnbmF0dXJl"}},
                  true,
                  "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1c2VyLTAxIn0.c2lnbmF0dXJl"},
        TokenCase{"BearerAlone", {{"authorization", "Bearer"}}, false, kNoToken},
        TokenCase{"BearerTrailingBlank", {{"authorization", "Bearer "}}, false, kNoToken},
        TokenCase{"BasicScheme", {{"authorization", "Basic dXNlcjpwYXNz"}}, false, kNoToken},
        TokenCase{"Short", {{"authorization", "Bear"}}, false, kNoToken},
        TokenCase{"NoHeaders", {}, false, kNoToken},
        TokenCase{"OtherHeadersOnly", {{"cookie", "a=b"}}, false, kNoToken}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExtractAccessToken, WithoutHeaderInformation) {
    mcp::CallRequest req{nullptr, "t"};
    auto got = util::ExtractAccessToken(req);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "リクエストヘッダを取得できない");
    EXPECT_TRUE(got.error().Is(util::NoHeadersError));
}

}  // namespace

/*
 * Runs the token check and the available-API list against a fake backend that plays back prepared
 * answers and records the requests it was sent. Two table-driven suites feed one answer per row
 * and compare the outcome with exact error text, which shows where the two calls judge the same
 * status or code differently. The remaining tests cover answers that cannot be read, failures
 * before an answer exists, and the exact URL, headers and body sent. Answers must be prepared
 * before the call that consumes them.
 */
#include "rest/access_token_check.hpp"

#include <gtest/gtest.h>

#include "rest/apilist.hpp"
#include "util/testkit/fake_backend.hpp"

namespace rest {
namespace {

const std::string kCheckStatusError =
    "Norvak の外部連携APIのレスポンスがエラー (/api/mcp/accesstoken/check): ";

class AccountCallTest : public ::testing::Test {
protected:
    // The fixture is built anew for each test and each table row, so sent() counts only the
    // requests of that one run.
    util::testkit::FakeBackend sender{"https://api.example.com"};
};

// One backend answer and what the token check makes of it.
struct CheckCase {
    // Becomes part of the test's name, so it must be unique within the table and hold only
    // letters, digits and underscores.
    std::string name;
    int status;
    std::string body;
    bool invalidToken;  // expect InvalidAccessTokenError
    std::string text;   // otherwise: exact error text, "" for success
};

// Makes GoogleTest print the row's name in failure output instead of a dump of its bytes. It is
// found by argument lookup, so it has to stay in the namespace of CheckCase.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckAccessTokenAnswers : public AccountCallTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckAccessTokenAnswers, JudgesTheAnswer) {
    const auto& c = GetParam();
    sender.Answer(c.status, c.body);
    const common::Error err = CheckAccessToken(*sender, "tok");
    // Stops here if the call sent nothing or sent more than one request, since the verdict below
    // would then not belong to the prepared answer.
    ASSERT_EQ(sender.sent().size(), 1u);
    if (c.invalidToken) {
        EXPECT_TRUE(err.Is(InvalidAccessTokenError)) << err.message();
        EXPECT_EQ(err.message(), "不正なアクセストークンです。");
    } else {
        EXPECT_FALSE(err.Is(InvalidAccessTokenError));
        EXPECT_EQ(err.message(), c.text);
    }
}

// Some rows differ in one detail on purpose. Status500 carries an S000 body and still fails,
// because the status is judged first. KeysInOtherCase passes while CodeComparedExactly fails,
// because only keys ignore case. A missing and a null appStatus both end with an empty code in the
// message.
INSTANTIATE_TEST_SUITE_P(
    Rows, CheckAccessTokenAnswers,
    ::testing::Values(
        CheckCase{"SuccessWithEmptyMessage", 200, R"({"appStatus":{"code":"S000","message":""}})", false, ""},
        CheckCase{"KeysInOtherCase", 200, R"({"APPSTATUS":{"Code":"S000"},"extra":[1,2]})", false, ""},
        CheckCase{"E282IsInvalid", 200, R"({"appStatus":{"code":"E282","message":"x"}})", true, ""},
        CheckCase{"CodeComparedExactly", 200, R"({"appStatus":{"code":"s000","message":"m"}})", false,
                  "Norvak の外部連携APIのAppステータスが不正です (コード:s000, メッセージ: m)"},
        CheckCase{"OtherCodeNamed", 200, R"({"appStatus":{"code":"E100","message":"だめ"}})", false,
                  "Norvak の外部連携APIのAppステータスが不正です (コード:E100, メッセージ: だめ)"},
        CheckCase{"MissingAppStatus", 200, R"({"other":1})", false,
                  "Norvak の外部連携APIのAppステータスが不正です (コード:, メッセージ: )"},
        CheckCase{"NullAppStatus", 200, R"({"appStatus":null})", false,
                  "Norvak の外部連携APIのAppステータスが不正です (コード:, メッセージ: )"},
        CheckCase{"Status401", 401, "ignored", true, ""},
        CheckCase{"Status403", 403, "", true, ""},
        CheckCase{"Status500", 500, R"({"appStatus":{"code":"S000"}})", false,
                  kCheckStatusError + "500 Internal Server Error"},
        CheckCase{"Status404", 404, "", false, kCheckStatusError + "404 Not Found"}),
    [](const auto& info) { return info.param.name; });

TEST_F(AccountCallTest, UnreadableAnswersKeepTheirCause) {
    const std::string convert =
        "Norvak の外部連携APIのレスポンスボディの変換に失敗しました (/api/mcp/accesstoken/check): ";
    // With status 200 all five bodies reach the decoder and fail at different depths: two are not
    // JSON, one has a number as code, one is an array at the top, and one has a string where the
    // appStatus object belongs.
    for (std::string body : {"<html>", "", R"({"appStatus":{"code":282}})", "[1]", R"({"appStatus":"S000"})"}) {
        sender.Answer(200, body);
        const common::Error err = CheckAccessToken(*sender, "tok");
        // rfind from position 0 is a prefix test. The rest of the text partly comes from the JSON
        // library, so it is only required to be non-empty, by the size comparison below.
        EXPECT_EQ(err.message().rfind(convert, 0), 0u) << body << " -> " << err.message();
        EXPECT_TRUE(err.cause()) << body;
        EXPECT_GT(err.message().size(), convert.size()) << body;
    }

    const common::Error cut = common::Error::New("unexpected EOF");
    // The third argument makes reading the body fail after a partial text. That text is also
    // broken JSON, so the expected message proves that the read error is looked at before decoding
    // is tried.
    sender.Answer(200, "{\"app", cut);
    const common::Error err = CheckAccessToken(*sender, "tok");
    EXPECT_EQ(err.message(),
              "Norvak の外部連携APIのレスポンスボディの読み込みに失敗しました (/api/mcp/accesstoken/check): unexpected EOF");
    // The wrapped error must still be recognisable as the original one, not merely repeat its
    // text.
    EXPECT_TRUE(err.Is(cut));
}

TEST_F(AccountCallTest, FailuresBeforeAnAnswer) {
    sender.Fail(common::Error::New("connection refused"));
    EXPECT_EQ(CheckAccessToken(*sender, "tok").message(),
              "Norvak の外部連携APIへのリクエストの送信に失敗 (/api/mcp/accesstoken/check): connection refused");

    const util::testkit::FakeBackend blank("");
    EXPECT_EQ(CheckAccessToken(*blank, "tok").message(),
              "環境変数 NORVAK_BASEURL に Norvak のベースURLを設定してください。(/api/mcp/accesstoken/check)");

    // The IPv6 bracket is never closed. The text is not empty, so it passes the unset test and
    // fails only when the URL is parsed.
    const util::testkit::FakeBackend broken("http://[::1");
    const std::string bad = CheckAccessToken(*broken, "tok").message();
    EXPECT_EQ(bad.rfind("Norvak のベースURLが不正です (/api/mcp/accesstoken/check): ", 0), 0u) << bad;
    EXPECT_EQ(sender.sent().size(), 1u);  // only the first call reached a transport
    EXPECT_TRUE(blank.sent().empty());
    EXPECT_TRUE(broken.sent().empty());
}

TEST_F(AccountCallTest, RequestReplacesOnlyThePath) {
    // User info, port, path and query are all present, so the expected URLs show that "/tenant"
    // alone is replaced.
    const std::string base = "https://u:p@api.example.com:8443/tenant?region=1";
    util::testkit::FakeBackend sender(base);
    // Answers are consumed in the order they were queued: the first serves the token check, the
    // second the list call.
    sender.Answer(200, R"({"appStatus":{"code":"S000"}})");
    sender.Answer(200, R"({"appStatus":{"code":"S000"},"availableApis":{"apiList":[]}})");
    ASSERT_FALSE(CheckAccessToken(*sender, "abc.def"));
    ASSERT_TRUE(GetAvailableApiPathsForToken(*sender, "tok2").ok());
    ASSERT_EQ(sender.sent().size(), 2u);

    const auto& check = sender.sent()[0];
    EXPECT_EQ(check.method, "POST");
    EXPECT_EQ(check.url, "https://u:p@api.example.com:8443/api/mcp/accesstoken/check?region=1");
    EXPECT_EQ(check.body, "{}");
    EXPECT_EQ(check.retryMax, 3);
    // Comparing the whole value list also catches a header that was sent twice. Origin carries the
    // base setting unchanged, including its path and query.
    EXPECT_EQ(check.headers.Values("Origin"), std::vector<std::string>{base});
    EXPECT_EQ(check.headers.Values("Authorization"), std::vector<std::string>{"Bearer abc.def"});
    EXPECT_EQ(check.headers.Values("Content-Type"), std::vector<std::string>{"application/json"});

    const auto& list = sender.sent()[1];
    EXPECT_EQ(list.method, "POST");
    EXPECT_EQ(list.url, "https://u:p@api.example.com:8443/api/mcp/apilist/available?region=1");
    EXPECT_EQ(list.headers.Get("Authorization"), "Bearer tok2");
    EXPECT_EQ(list.headers.Get("Origin"), base);
    EXPECT_EQ(list.body, "{}");
}

TEST_F(AccountCallTest, BytesNoUrlAllowsAreEscaped) {
    const std::string base = "https://api.example.com/テナント?q=a|b#frag";
    util::testkit::FakeBackend sender(base);
    sender.Answer(200, R"({"appStatus":{"code":"S000"}})");
    ASSERT_FALSE(CheckAccessToken(*sender, "t"));
    ASSERT_EQ(sender.sent().size(), 1u);
    // The non-ASCII path goes with the replacement, "|" becomes %7C and the fragment is dropped,
    // while Origin below keeps the setting's raw text.
    EXPECT_EQ(sender.sent()[0].url, "https://api.example.com/api/mcp/accesstoken/check?q=a%7Cb");
    EXPECT_EQ(sender.sent()[0].headers.Get("Origin"), base);
}

// The available-API list: what reaches the caller for each answer.
struct ListCase {
    std::string name;
    int status;
    std::string body;
    std::vector<std::string> paths;  // on success
    std::string text;                // expected error text, "" for success
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ApiListAnswers : public AccountCallTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ApiListAnswers, JudgesTheAnswer) {
    const auto& c = GetParam();
    sender.Answer(c.status, c.body);
    auto got = GetAvailableApiPathsForToken(*sender, "tok");
    ASSERT_EQ(sender.sent().size(), 1u);
    // An empty text marks a success row, so a row that expects failure must spell out its message.
    if (c.text.empty()) {
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(*got, c.paths);
    } else {
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().message(), c.text);
        // Here a refused token is an ordinary failure: E282, 401 and 403 must not turn into the
        // invalid-token error that the token check gives for them.
        EXPECT_FALSE(got.error().Is(InvalidAccessTokenError));
    }
}

const std::string kListAppStatus = "Norvak の外部連携APIのAppステータスが不正です (コード:";
const std::string kListStatus = "Norvak の外部連携APIのレスポンスがエラー (/api/mcp/apilist/available): ";

// KeptAsReceived holds a duplicate and mixed case out of sorted order, so sorting, folding or
// removing duplicates would fail it. In NonStringEntry the good "/a" at index 0 does not save the
// list: the number at index 1 fails the whole answer, and the message names that index.
INSTANTIATE_TEST_SUITE_P(
    Rows, ApiListAnswers,
    ::testing::Values(
        ListCase{"KeptAsReceived", 200,
                 R"({"appStatus":{"code":"S000"},"availableApis":{"apiList":["/api/b","/API/A","/api/b"]}})",
                 {"/api/b", "/API/A", "/api/b"}, ""},
        ListCase{"KeysInOtherCase", 200, R"({"AppStatus":{"CODE":"S000"},"AVAILABLEAPIS":{"ApiList":["/x"]}})",
                 {"/x"}, ""},
        ListCase{"NullList", 200, R"({"appStatus":{"code":"S000"},"availableApis":{"apiList":null}})", {}, ""},
        ListCase{"MissingList", 200, R"({"appStatus":{"code":"S000"}})", {}, ""},
        ListCase{"E282IsOrdinary", 200, R"({"appStatus":{"code":"E282","message":"m"}})", {},
                 kListAppStatus + "E282, メッセージ: m)"},
        ListCase{"Status403IsOrdinary", 403, "", {}, kListStatus + "403 Forbidden"},
        ListCase{"Status401IsOrdinary", 401, "", {}, kListStatus + "401 Unauthorized"},
        ListCase{"NonStringEntry", 200, R"({"appStatus":{"code":"S000"},"availableApis":{"apiList":["/a",1]}})",
                 {}, "Norvak の外部連携APIのレスポンスボディの変換に失敗しました (/api/mcp/apilist/available): "
                     "cannot decode number into availableApis.apiList[1] of type string"}),
    [](const auto& info) { return info.param.name; });

// The empty token is refused before any request is built, which the empty sent() list confirms.
TEST_F(AccountCallTest, EmptyTokenAsksNobody) {
    auto got = GetAvailableApiPathsForToken(*sender, "");
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().Is(NoAccessTokenError));
    EXPECT_EQ(got.error().message(), "アクセストークンがありません。");
    EXPECT_TRUE(sender.sent().empty());
}

}  // namespace
}  // namespace rest

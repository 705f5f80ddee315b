#include "rest/handler.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <optional>

#include "common/env_guard_for_test.hpp"
#include "common/for_common/redis.hpp"
#include "common/httpserver/fake_http_for_test.hpp"
#include "common/platform.hpp"
#include "rest/access_token.hpp"
#include "standin.hpp"
#include "rest/relay_routes.hpp"
#include "util/backend.hpp"
#include "util/testkit/fake_backend.hpp"

namespace {

using httpserver::testing::FakeResponseWriter;
using httpserver::testing::StringBody;

// Tickets as the procedures issue them: version-4 UUID texts.
const std::string kTicket = "8f0c2d3e-5b6a-4c7d-9e8f-0a1b2c3d4e5f";
std::string ticketNo(int n) { return fmt::format("00000000-0000-4000-8000-{:012d}", n); }

std::string errorDocument(std::string_view detail) {
    return rest::createJsonResponse("E699", "REQUEST_FAILURE", detail) + "\n";
}

class Relay : public ::testing::Test {
protected:
    void SetUp() override {
        spoolDir = std::filesystem::path(::testing::TempDir()) /
                   ("relay-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(spoolDir);
        env_.Set(platform::kTempDirVariable, spoolDir.string());
        fake.AnswerWith([](for_common::ClientRequest&, for_common::ResponseSink* sink) { return answer201(sink); });
        handler = relayTo("https://api.example.test:8443/tenant?region=1");
    }

    // relayTo is the create-talk relay to |fake| under |base|.
    httpserver::Handler relayTo(std::string base, int64_t maxUpload = 0,
                                std::string apiPath = "/api/chat/create-talk") {
        return rest::CreateHandler(fake.backendFor(std::move(base)), tickets, {maxUpload}, "POST",
                                   std::move(apiPath));
    }

    void TearDown() override {
        std::filesystem::remove_all(spoolDir);
    }

    // post runs the create-talk relay with |headers| and |body|.
    FakeResponseWriter run(const std::string& method, common::Headers headers, std::string body,
                           bool bodyFails = false, std::optional<uint64_t> declared = std::nullopt) {
        StringBody reader(std::move(body), bodyFails);
        httpserver::Request req;
        req.content_length = declared;
        req.method = method;
        req.path = "/norvak/mcp/rest/chat/create-talk";
        req.target = req.path;
        req.headers = std::move(headers);
        req.body = &reader;
        FakeResponseWriter w;
        handler(req, w);
        EXPECT_TRUE(std::filesystem::is_empty(spoolDir)) << "spooled upload left behind";
        return w;
    }

    common::Headers withTicket(const std::string& ticket) {
        common::Headers h;
        h.Add("X-Norvak-Access-Token", ticket);
        h.Add("Content-Type", "multipart/form-data; boundary=abc");
        return h;
    }

    // answer201 streams a fixed backend answer into the sink.
    static common::Result<for_common::ClientResponse> answer201(for_common::ResponseSink* sink) {
        common::Headers h;
        h.Add("Content-Type", "application/json");
        h.Add("X-Request-Id", "r-1");
        h.Add("Set-Cookie", "a=1");
        h.Add("Set-Cookie", "b=2");
        h.Add("Transfer-Encoding", "chunked");
        sink->OnHead(201, "201 Created", h);
        const std::string body = R"({"appStatus":{"code":"S000","message":"OK"}})";
        sink->OnData(body.data(), 10);
        sink->OnData(body.data() + 10, body.size() - 10);
        return for_common::ClientResponse{};
    }

    rest::TicketStorePtr tickets = std::make_shared<rest::TicketStore>();
    // The backend every relayTo forwards to; answers with answer201 unless a
    // test says otherwise.
    util::testkit::FakeBackend fake;
    httpserver::Handler handler;
    env::testing::EnvGuard env_;  // the temporary folder, pointed at spoolDir
    std::filesystem::path spoolDir;
};

TEST_F(Relay, OwnFailures) {
    struct Case {
        const char* name;
        std::string method;
        std::optional<std::string> ticket;  // header value; nullopt: no header
        bool issue;                         // register the ticket first
        std::string base;
        int status;
        std::string detail;  // exact, or the prefix when detailIsPrefix
        bool detailIsPrefix = false;
    };
    const std::string base = "https://api.example.test";
    const std::vector<Case> cases = {
        {"wrong method", "GET", ticketNo(1), true, base, 405, "HTTPメソッドが不正です: GET"},
        {"lower-case post", "post", ticketNo(2), true, base, 405, "HTTPメソッドが不正です: post"},
        {"no ticket header", "POST", std::nullopt, false, base, 400,
         "リクエストヘッダに一時チケットがありません(x-norvak-access-token)。"},
        {"empty ticket", "POST", "", false, base, 400,
         "リクエストヘッダに一時チケットがありません(x-norvak-access-token)。"},
        {"unknown ticket", "POST", ticketNo(3), false, base, 401,
         "リクエストヘッダ x-norvak-access-token の一時チケットが無効です。"},
        // Texts that are no ticket are refused unread, even when the store holds them.
        {"not a UUID", "POST", "session:x", true, base, 401,
         "リクエストヘッダ x-norvak-access-token の一時チケットが無効です。"},
        {"UUID of version 1", "POST", "8f0c2d3e-5b6a-1c7d-9e8f-0a1b2c3d4e5f", true, base, 401,
         "リクエストヘッダ x-norvak-access-token の一時チケットが無効です。"},
        {"empty base URL", "POST", ticketNo(4), true, "", 500,
         "環境変数 NORVAK_BASEURL に Norvak のベースURLを設定してください。"},
        {"invalid base URL", "POST", ticketNo(5), true, "http://[::1", 500,
         "Norvak のベースURLが不正です(http://[::1): ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handler = relayTo(c.base);
        if (c.issue) tickets->SetAccessToken(*c.ticket, "tok");
        common::Headers h;
        if (c.ticket) h.Add("x-norvak-access-token", *c.ticket);
        auto w = run(c.method, h, "body");
        EXPECT_EQ(w.status, c.status);
        EXPECT_EQ(w.sent.Get("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(w.sent.Get("X-Content-Type-Options"), "nosniff");
        if (c.detailIsPrefix) {
            const std::string head = errorDocument(c.detail);
            const std::string prefix = head.substr(0, head.size() - 3);  // without the closing "}\n
            EXPECT_EQ(w.body.substr(0, prefix.size()), prefix) << w.body;
            EXPECT_GT(w.body.size(), prefix.size() + 3) << "the parser's reason follows";
            EXPECT_EQ(w.body.substr(w.body.size() - 3), "\"}\n");
        } else {
            EXPECT_EQ(w.body, errorDocument(c.detail));
        }
    }
    EXPECT_TRUE(fake.sent().empty());
    // The method check comes before the ticket lookup, so those tickets stay good.
    EXPECT_TRUE(tickets->GetAccessToken(ticketNo(1)).found);
    EXPECT_TRUE(tickets->GetAccessToken(ticketNo(2)).found);
    // A text that is no ticket was never looked up, so never spent.
    EXPECT_TRUE(tickets->GetAccessToken("session:x").found);
    EXPECT_TRUE(tickets->GetAccessToken("8f0c2d3e-5b6a-1c7d-9e8f-0a1b2c3d4e5f").found);
    // Later checks come after it: those tickets are spent.
    EXPECT_FALSE(tickets->GetAccessToken(ticketNo(4)).found);
    EXPECT_FALSE(tickets->GetAccessToken(ticketNo(5)).found);
}

TEST_F(Relay, ErrorDocumentEscaping) {
    EXPECT_EQ(rest::createJsonResponse("E699", "REQUEST_FAILURE", R"(a"b\c\"d)"),
              R"({"code":"E699","message":"REQUEST_FAILURE","detailMessage":"a\"b\\c\\\"d"})");
    EXPECT_EQ(rest::createJsonResponse("C", "M", "日本語\n"),
              "{\"code\":\"C\",\"message\":\"M\",\"detailMessage\":\"日本語\n\"}");

    auto w = run(R"(PO"S\T)", {}, "");
    EXPECT_EQ(w.status, 405);
    EXPECT_EQ(w.body,
              "{\"code\":\"E699\",\"message\":\"REQUEST_FAILURE\",\"detailMessage\":"
              "\"HTTPメソッドが不正です: PO\\\"S\\\\T\"}\n");
}

TEST_F(Relay, ForwardedRequest) {
    tickets->SetAccessToken(ticketNo(6), "access-token-1");
    common::Headers h;
    h.Add("Host", "127.0.0.1:8080");
    h.Add("User-Agent", "curl/8.0");
    h.Add("Accept", "*/*");
    h.Add("Content-Type", "multipart/form-data; boundary=xyz");
    h.Add("Content-Length", "11");
    h.Add("Expect", "100-continue");
    h.Add("Connection", "keep-alive");
    h.Add("X-Norvak-Access-Token", ticketNo(6));
    h.Add("x-norvak-access-token", "second-value-ignored");
    h.Add("Authorization", "Bearer caller-supplied");
    h.Add("Origin", "http://elsewhere");
    h.Add("Cookie", "session=1");
    h.Add("X-Multi", "a");
    h.Add("X-Multi", "b");

    auto w = run("POST", h, "hello world");
    ASSERT_EQ(fake.sent().size(), 1u);
    const auto& c = fake.sent()[0];
    EXPECT_EQ(c.method, "POST");
    EXPECT_EQ(c.url, "https://api.example.test:8443/api/chat/create-talk?region=1");
    EXPECT_EQ(c.body, "hello world");
    EXPECT_EQ(c.retryMax, 3);
    EXPECT_EQ(c.headers.Values("Authorization"), std::vector<std::string>{"Bearer access-token-1"});
    EXPECT_EQ(c.headers.Values("Origin"),
              std::vector<std::string>{"https://api.example.test:8443/tenant?region=1"});
    EXPECT_EQ(c.headers.Get("Content-Type"), "multipart/form-data; boundary=xyz");
    EXPECT_EQ(c.headers.Get("User-Agent"), "curl/8.0");
    EXPECT_EQ(c.headers.Get("Accept"), "*/*");
    EXPECT_EQ(c.headers.Values("X-Multi"), (std::vector<std::string>{"a", "b"}));
    for (const char* gone : {"x-norvak-access-token", "Cookie", "Host", "Content-Length", "Expect",
                             "Connection", "Transfer-Encoding"})
        EXPECT_FALSE(c.headers.Has(gone)) << gone;
    EXPECT_EQ(w.status, 201);
}

TEST_F(Relay, BaseUrlPathIsReplaced) {
    struct Case { std::string base, url; };
    const std::vector<Case> cases = {
        {"http://backend.local", "http://backend.local/api/chat/create-talk"},
        {"http://backend.local/", "http://backend.local/api/chat/create-talk"},
        {"https://u:p@backend.local:9443/a/b/?x=1&y=2#frag",
         "https://u:p@backend.local:9443/api/chat/create-talk?x=1&y=2"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        handler = relayTo(cases[i].base);
        const std::string ticket = ticketNo(10 + static_cast<int>(i));
        tickets->SetAccessToken(ticket, "tok");
        run("POST", withTicket(ticket), "x");
        ASSERT_EQ(fake.sent().size(), i + 1);
        EXPECT_EQ(fake.sent()[i].url, cases[i].url);
        EXPECT_EQ(fake.sent()[i].headers.Get("Origin"), cases[i].base);
    }
}

TEST_F(Relay, BackendAnswerIsRelayed) {
    tickets->SetAccessToken(kTicket, "tok");
    FakeResponseWriter w;
    {
        StringBody reader("payload");
        httpserver::Request req;
        req.method = "POST";
        req.headers = withTicket(kTicket);
        req.body = &reader;
        w.headers().Set("X-Request-Id", "set-before");
        w.headers().Set("X-Kept", "yes");
        handler(req, w);
    }
    EXPECT_EQ(w.status, 201);
    EXPECT_EQ(w.body, R"({"appStatus":{"code":"S000","message":"OK"}})");
    EXPECT_EQ(w.sent.Get("Content-Type"), "application/json");
    EXPECT_EQ(w.sent.Values("X-Request-Id"), std::vector<std::string>{"r-1"});
    EXPECT_EQ(w.sent.Values("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(w.sent.Get("X-Kept"), "yes");
    EXPECT_FALSE(w.sent.Has("X-Content-Type-Options"));
    EXPECT_FALSE(w.sent.Has("Transfer-Encoding")) << "framing is the server's own";
    EXPECT_TRUE(std::filesystem::is_empty(spoolDir));
}

TEST_F(Relay, ResendCarriesTheWholeBody) {
    std::string upload;
    for (int i = 0; upload.size() < 300 * 1024; ++i) upload += "line " + std::to_string(i) + "\r\n";
    std::vector<std::string> resent;
    fake.AnswerWith([&](for_common::ClientRequest& req, for_common::ResponseSink* sink)
                        -> common::Result<for_common::ClientResponse> {
        // What the retrying client does: a 503 is drained, the body rewound
        // and the request sent again; only the final answer reaches the sink.
        // The first attempt's body is the one the fake recorded.
        if (auto err = req.body->Rewind()) return err;
        resent.push_back(util::testkit::ReadBody(*req.body));
        return answer201(sink);
    });
    tickets->SetAccessToken(kTicket, "tok");
    auto w = run("POST", withTicket(kTicket), upload);
    ASSERT_EQ(fake.sent().size(), 1u);
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(fake.sent()[0].body.size(), upload.size());
    EXPECT_TRUE(fake.sent()[0].body == upload);
    EXPECT_TRUE(resent[0] == upload);
    EXPECT_EQ(w.status, 201);
}

TEST_F(Relay, SendFailureAndSpentTicket) {
    fake.Fail(common::Error::New("dial tcp: connection refused"));
    tickets->SetAccessToken(kTicket, "tok");
    auto w = run("POST", withTicket(kTicket), "x");
    EXPECT_EQ(w.status, 502);
    EXPECT_EQ(w.body, errorDocument("Norvak の外部連携APIへのリクエストの送信に失敗 "
                                    "(/api/chat/create-talk): dial tcp: connection refused"));
    auto again = run("POST", withTicket(kTicket), "x");
    EXPECT_EQ(again.status, 401);
}

TEST_F(Relay, SpooledUploadHasNoNameWhileItIsForwarded) {
    // A name in the temporary folder would outlive a forward that a stop cuts off.
    if (standin::UnderWine())
        GTEST_SKIP() << "wine cannot drop the name of an open file; it deletes the spool file on close";
    bool emptyDuringForward = false;
    fake.AnswerWith([&](for_common::ClientRequest&, for_common::ResponseSink* sink) {
        emptyDuringForward = std::filesystem::is_empty(spoolDir);
        return answer201(sink);
    });
    tickets->SetAccessToken(kTicket, "tok");
    const std::string upload(200000, 'u');
    auto w = run("POST", withTicket(kTicket), upload);
    EXPECT_EQ(w.status, 201);
    ASSERT_EQ(fake.sent().size(), 1u);
    EXPECT_TRUE(fake.sent()[0].body == upload);
    EXPECT_TRUE(emptyDuringForward);
}

TEST_F(Relay, LargestUpload) {
    struct Case {
        const char* name;
        int64_t limit;
        size_t size;
        bool declare;
        int status;
    };
    const std::vector<Case> cases = {
        {"no limit", 0, 300000, true, 201},
        {"negative is no limit", -1, 300000, false, 201},
        {"at the limit", 5000, 5000, true, 201},
        {"at the limit, undeclared", 5000, 5000, false, 201},
        {"declared over it", 5000, 5001, true, 413},
        {"streamed over it", 5000, 5001, false, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = fake.sent().size();
        handler = relayTo("https://api.example.test", c.limit);
        tickets->SetAccessToken(kTicket, "tok");
        auto w = run("POST", withTicket(kTicket), std::string(c.size, 'u'), false,
                     c.declare ? std::optional<uint64_t>(c.size) : std::nullopt);
        EXPECT_EQ(w.status, c.status);
        if (c.status == 413) {
            EXPECT_EQ(w.body, errorDocument("アップロードのサイズが上限(5000バイト)を超えています。"));
            EXPECT_EQ(w.sent.Get("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(w.sent.Get("X-Content-Type-Options"), "nosniff");
            EXPECT_EQ(fake.sent().size(), before);
        } else {
            ASSERT_EQ(fake.sent().size(), before + 1);
            EXPECT_EQ(fake.sent().back().body.size(), c.size);
        }
    }
}

TEST_F(Relay, NoPlaceToSpoolTheUpload) {
    env_.Set(platform::kTempDirVariable, (spoolDir / "missing").string());
    tickets->SetAccessToken(kTicket, "tok");
    auto w = run("POST", withTicket(kTicket), "x");
    EXPECT_EQ(w.status, 500);
    const std::string prefix =
        R"({"code":"E699","message":"REQUEST_FAILURE","detailMessage":"Norvak の外部連携APIへのリクエストの作成に失敗 (/api/chat/create-talk): )";
    EXPECT_EQ(w.body.substr(0, prefix.size()), prefix) << w.body;
    EXPECT_TRUE(fake.sent().empty());
}

TEST_F(Relay, BrokenUploadIsNotForwarded) {
    tickets->SetAccessToken(kTicket, "tok");
    auto w = run("POST", withTicket(kTicket), std::string(5000, 'x'), /*bodyFails=*/true);
    EXPECT_EQ(w.status, 502);
    EXPECT_TRUE(fake.sent().empty());
}

TEST_F(Relay, FailureAfterTheHeadIsIgnored) {
    fake.AnswerWith([](for_common::ClientRequest&, for_common::ResponseSink* sink)
                        -> common::Result<for_common::ClientResponse> {
        sink->OnHead(200, "200 OK", {});
        sink->OnData("part", 4);
        return common::Error::New("read: connection reset");
    });
    tickets->SetAccessToken(kTicket, "tok");
    auto w = run("POST", withTicket(kTicket), "x");
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.body, "part");
}

TEST_F(Relay, BufferedAnswerIsRelayed) {
    // A sender that leaves the sink alone and hands back the whole answer.
    fake.AnswerWith([](for_common::ClientRequest&, for_common::ResponseSink*)
                        -> common::Result<for_common::ClientResponse> {
        for_common::ClientResponse res;
        res.status = 413;
        res.headers.Add("Content-Type", "application/json");
        res.body = R"({"error":"too large"})";
        return res;
    });
    tickets->SetAccessToken(kTicket, "tok");
    auto w = run("POST", withTicket(kTicket), "x");
    EXPECT_EQ(w.status, 413);
    EXPECT_EQ(w.sent.Get("Content-Type"), "application/json");
    EXPECT_EQ(w.body, R"({"error":"too large"})");
}

TEST_F(Relay, RoutesForwardToTheirBackendPaths) {
    const auto& routes = rest::kRelayRoutes;
    ASSERT_EQ(std::size(routes), 5u);
    for (size_t i = 0; i < std::size(routes); ++i) {
        const auto& r = routes[i];
        EXPECT_EQ(r.routePath.substr(0, 22), "/norvak/mcp/rest/chat/");
        EXPECT_EQ(r.routePath.substr(22), r.apiPath.substr(10));
        const std::string ticket = ticketNo(20 + static_cast<int>(i));
        tickets->SetAccessToken(ticket, "tok");
        handler = relayTo("http://backend.local", 0, std::string(r.apiPath));
        auto w = run("POST", withTicket(ticket), "x");
        EXPECT_EQ(w.status, 201);
        ASSERT_EQ(fake.sent().size(), i + 1);
        EXPECT_EQ(fake.sent()[i].url, "http://backend.local" + std::string(r.apiPath));
        auto get = run("GET", withTicket(ticket), "");
        EXPECT_EQ(get.status, 405);
    }
}

// The relay through the real backend client against the stand-in backend: a
// retryable status makes the client send the spooled upload a second time.
TEST(RelayBackend, ResendThroughTheRealClient) {
    auto backend = standin::Backend::Start();
    ASSERT_TRUE(backend);
    auto http = for_common::SetupHttpClient();
    ASSERT_TRUE(http.ok());
    auto tickets = std::make_shared<rest::TicketStore>();
    const std::string base = backend->url() + "/base?tenant=7";

    backend->Script("/api/chat/post-message-image",
                    {{.status = 503, .body = "busy"},
                     {.status = 201,
                      .headers = {{"Content-Type", "application/json"}, {"X-Backend", "yes"}},
                      .body = R"({"appStatus":{"code":"S000","message":"OK"}})",
                      .chunked = true}});
    std::string upload = "--b\r\nContent-Disposition: form-data; name=\"Original\"; filename=\"a.png\"\r\n\r\n";
    upload += std::string(256 << 10, '\x89');
    upload += "\r\n--b--\r\n";

    tickets->SetAccessToken(ticketNo(7), "access-real");
    StringBody reader(upload);
    httpserver::Request req;
    req.method = "POST";
    req.headers.Add("x-norvak-access-token", ticketNo(7));
    req.headers.Add("Content-Type", "multipart/form-data; boundary=b");
    req.headers.Add("Content-Length", std::to_string(upload.size()));
    req.body = &reader;
    FakeResponseWriter w;
    rest::CreateHandler(
        std::make_shared<const util::Backend>(util::BackendSettings{.baseUrl = base}, util::ClientTransport(*http)),
        tickets, {}, "POST",
                        "/api/chat/post-message-image")(req, w);

    EXPECT_EQ(w.status, 201);
    EXPECT_EQ(w.body, R"({"appStatus":{"code":"S000","message":"OK"}})");
    EXPECT_EQ(w.sent.Get("X-Backend"), "yes");
    EXPECT_FALSE(w.sent.Has("Transfer-Encoding"));
    auto got = backend->Requests("/api/chat/post-message-image");
    ASSERT_EQ(got.size(), 2u);
    for (const auto& r : got) {
        EXPECT_EQ(r.target, "/api/chat/post-message-image?tenant=7");
        EXPECT_EQ(r.body_len, upload.size());
        EXPECT_TRUE(r.body == upload);
        EXPECT_EQ(r.Header("Authorization"), std::vector<std::string>{"Bearer access-real"});
        EXPECT_TRUE(r.Header("x-norvak-access-token").empty());
        EXPECT_EQ(r.Header("Content-Type"), std::vector<std::string>{"multipart/form-data; boundary=b"});
        EXPECT_EQ(r.Header("Origin"), std::vector<std::string>{base});
    }
    for_common::CloseHttpClient(*http);
}

}  // namespace

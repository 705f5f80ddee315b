#include "common/for_common/http_client.hpp"
#include "common/for_common/http_loop.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <atomic>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "common/env.hpp"
#include "common/env_guard_for_test.hpp"
#include "common/fiber_asio.hpp"
#include "common/platform.hpp"
#include "for_local/version.hpp"
#include "util/backend.hpp"
#include "standin.hpp"

namespace {

using env::testing::EnvGuard;
using for_common::ClientRequest;
using standin::Answer;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }


// StreamBody yields its bytes once, like an upload being relayed; it cannot
// be replayed. With fail_after_first it reports a read failure once drained.
class StreamBody : public for_common::BodySource {
public:
    explicit StreamBody(std::string data, bool fail_after_first = false)
        : data_(std::move(data)), fail_(fail_after_first) {}
    size_t Read(char* buf, size_t n) override {
        if (pos_ >= data_.size()) {
            if (fail_ && drained_) err_ = common::Error::New("stream closed");
            drained_ = true;
            return 0;
        }
        const size_t k = std::min(n, data_.size() - pos_);
        std::memcpy(buf, data_.data() + pos_, k);
        pos_ += k;
        return k;
    }
    common::Error error() const override { return err_; }
    common::Error Rewind() override { return common::Error::New("not replayable"); }
    std::optional<uint64_t> Size() const override { return std::nullopt; }

private:
    std::string data_;
    bool fail_;
    size_t pos_ = 0;
    bool drained_ = false;
    common::Error err_;
};

// RawPeer answers every connection with fixed bytes, whatever was asked,
// then closes it or holds it open until the peer is destroyed: a backend that
// does not speak HTTP.
class RawPeer {
public:
    RawPeer(std::string reply, bool hold)
        : reply_(std::move(reply)), hold_(hold), acceptor_(ioc_, {boost::asio::ip::address_v4::loopback(), 0}) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { serve(); });
    }
    ~RawPeer() {
        stop_ = true;
        // A connection of our own wakes the accept.
        boost::asio::ip::tcp::socket wake(ioc_);
        boost::system::error_code ec;
        wake.connect(acceptor_.local_endpoint(), ec);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/x"; }
    int connections() const { return accepted_.load(); }

private:
    void serve() {
        for (;;) {
            boost::asio::ip::tcp::socket c(ioc_);
            boost::system::error_code ec;
            acceptor_.accept(c, ec);
            if (ec || stop_) return;
            ++accepted_;
            // Wait for the end of the request head, then answer.
            std::string got;
            char buf[4096];
            while (got.find("\r\n\r\n") == std::string::npos) {
                const size_t n = c.read_some(boost::asio::buffer(buf), ec);
                if (ec) break;
                got.append(buf, n);
            }
            boost::asio::write(c, boost::asio::buffer(reply_), ec);
            if (hold_) held_.push_back(std::move(c));
        }
    }

    std::string reply_;
    bool hold_;
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<boost::asio::ip::tcp::socket> held_;
    std::thread thread_;
};

// ClientTest holds the client a test made and closes it afterwards.
class ClientTest : public testing::Test {
protected:
    void TearDown() override { for_common::CloseHttpClient(client_); }

    // makeClient builds the client from the environment as it is now.
    void makeClient() {
        auto client = for_common::SetupHttpClient();
        ASSERT_TRUE(client.ok()) << client.error().message();
        client_ = *client;
    }
    void makeClient(const for_common::HttpClientSettings& settings) {
        auto client = for_common::NewHttpClient(settings);
        ASSERT_TRUE(client.ok()) << client.error().message();
        client_ = *client;
    }

    common::Result<for_common::ClientResponse> SendHttp(ClientRequest& req, int retryMax,
                                                      for_common::ResponseSink* sink = nullptr) {
        return client_->SendHttp(req, retryMax, sink);
    }

    // sendWatched sends with a cancel signal that fires after |limit|, so that a
    // call that would never end comes back as "context canceled" instead of
    // hanging the test.
    common::Result<for_common::ClientResponse> sendWatched(ClientRequest& req, std::chrono::seconds limit) {
        auto cancel = std::make_shared<for_common::CancelSignal>();
        req.cancel = cancel;
        std::thread watchdog([cancel, limit] { cancel->WaitFor(limit); cancel->Cancel(); });
        auto res = SendHttp(req, 3);
        cancel->Cancel();
        watchdog.join();
        return res;
    }

    for_common::HttpClientPtr client_;
};

class BackendClientTest : public ClientTest {
protected:
    static void SetUpTestSuite() { backend_ = standin::Backend::Start().release(); }
    static void TearDownTestSuite() {
        delete backend_;
        backend_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(backend_, nullptr);
        backend_->Reset();
    }

    // setup builds the client with the given per-attempt limit.
    void setup(int64_t timeoutSec = 2) { makeClient({.timeoutSec = timeoutSec}); }

    ClientRequest request(const std::string& method, const std::string& path, std::string body = "") {
        ClientRequest req;
        req.method = method;
        req.url = backend_->url() + path;
        if (!body.empty()) {
            req.headers.Set("Content-Type", "application/json");
            req.body = for_common::StringBody(std::move(body));
        }
        return req;
    }

    // peerPorts are the client ports the backend saw calls to |path| come from.
    static std::set<int> peerPorts(const std::string& path) {
        std::set<int> ports;
        for (const auto& r : backend_->Requests(path)) ports.insert(r.peer_port);
        return ports;
    }

    // twoRounds runs |n| coroutines on |ioc| (this thread) that each GET
    // |path|, wait until all have their answers, and GET it again; it returns
    // how many of the calls succeeded. The loop's connections live as long
    // as |ioc|.
    int twoRounds(boost::asio::io_context& ioc, int n, const std::string& path) {
        int first_done = 0, ok = 0;
        for (int i = 0; i < n; ++i)
            fiber::Spawn(boost::asio::make_strand(ioc), [&] {
                auto req = request("GET", path);
                if (SendHttp(req, 3).ok()) ++ok;
                ++first_done;
                while (first_done < n) fiber::Pass();
                auto again = request("GET", path);
                if (SendHttp(again, 3).ok()) ++ok;
            });
        ioc.run();
        return ok;
    }

    // keptOfSurplus is what a quiet loop keeps of more idle connections than
    // |setting|: that many, or none where it closes them all (a shut socket
    // does not read as ended there).
    static int keptOfSurplus(int setting) { return platform::kShutdownReadsAsEnded ? setting : 0; }

    // openConnectionsSettled waits up to a second for at most |n| connections
    // open at the backend (closes reach it a little later) and returns the count.
    static int openConnectionsSettled(int n) {
        int open = backend_->OpenConnections();
        for (int i = 0; i < 50 && open > n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            open = backend_->OpenConnections();
        }
        return open;
    }

    static standin::Backend* backend_;
};

standin::Backend* BackendClientTest::backend_ = nullptr;

TEST_F(BackendClientTest, ResendsOnlyTransientStatuses) {
    struct Case {
        std::string name;
        std::vector<int> statuses;
        int retryMax;
        int wantStatus;
        size_t wantAttempts;
    };
    const std::vector<Case> cases = {
        {"502 then 200", {502, 200}, 3, 200, 2},
        {"501 is final", {501, 200}, 3, 501, 1},
        {"404 is final", {404, 200}, 3, 404, 1},
        {"401 is final", {401, 200}, 3, 401, 1},
        {"limit 0", {503, 200}, 0, 503, 1},
    };
    setup();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend_->Reset();
        std::vector<Answer> answers;
        for (int s : c.statuses) answers.push_back({.status = s, .body = "answer " + std::to_string(s)});
        backend_->Script("/api/x", answers);
        auto req = request("GET", "/api/x");
        const auto start = Clock::now();
        auto res = SendHttp(req, c.retryMax);
        ASSERT_TRUE(res.ok()) << res.error().message();
        EXPECT_EQ(res->status, c.wantStatus);
        EXPECT_EQ(res->body, "answer " + std::to_string(c.wantStatus));
        EXPECT_EQ(backend_->Requests("/api/x").size(), c.wantAttempts);
        if (c.wantAttempts == 1) EXPECT_LT(secondsSince(start), 0.9);
        else EXPECT_GE(secondsSince(start), 1.0);
    }
}

TEST_F(BackendClientTest, FourServiceUnavailableAnswersTakeSevenSeconds) {
    setup();
    backend_->Script("/api/busy", {{.status = 503, .body = "busy"}});
    auto req = request("POST", "/api/busy", "{}");
    const auto start = Clock::now();
    auto res = SendHttp(req, 3);
    const double took = secondsSince(start);
    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(res->status_text, "503 Service Unavailable");
    EXPECT_EQ(res->body, "busy");
    EXPECT_EQ(backend_->Requests("/api/busy").size(), 4u);
    EXPECT_GE(took, 7.0);
    EXPECT_LT(took, 9.0);
}

TEST_F(BackendClientTest, ConnectionRefusedIsNotResent) {
    setup();
    // A port that was just free and has nobody listening.
    int port = 0;
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket s(io, {boost::asio::ip::address_v4::loopback(), 0});
        port = s.local_endpoint().port();
    }
    ClientRequest req;
    req.method = "POST";
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/api/x";
    req.body = for_common::StringBody("{}");
    const auto start = Clock::now();
    auto res = SendHttp(req, 3);
    ASSERT_FALSE(res.ok());
    EXPECT_LT(secondsSince(start), 0.9);
    EXPECT_EQ(res.error().message().rfind("Post \"" + req.url + "\": ", 0), 0u) << res.error().message();
}

TEST_F(BackendClientTest, ConnectionClosedWithoutAnswerIsNotResent) {
    setup();
    backend_->Script("/api/drop", {{.status = 200, .drop = true}});
    auto req = request("POST", "/api/drop", "{}");
    auto res = SendHttp(req, 3);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(backend_->Requests("/api/drop").size(), 1u);
}

TEST_F(BackendClientTest, ResentBodyKeepsBytesAndLength) {
    setup();
    const std::string json = R"({"talkId":"t1","text":"こんにちは"})";
    backend_->Script("/api/post", {{.status = 429}, {.status = 200, .body = "ok"}});
    auto req = request("POST", "/api/post", json);
    auto res = SendHttp(req, 3);
    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res->body, "ok");
    const auto got = backend_->Requests("/api/post");
    ASSERT_EQ(got.size(), 2u);
    for (const auto& r : got) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.body, json);
        EXPECT_EQ(r.Header("Content-Length"), std::vector<std::string>{std::to_string(json.size())});
        EXPECT_TRUE(r.Header("Transfer-Encoding").empty());
        EXPECT_TRUE(r.Header("Expect").empty());
    }
}

TEST_F(BackendClientTest, StreamedBodyIsResentWithWhatRemains) {
    setup();
    backend_->Script("/api/up", {{.status = 502}, {.status = 200}});
    {
        auto req = request("POST", "/api/up");
        req.body = std::make_shared<StreamBody>("payload");
        auto res = SendHttp(req, 3);
        ASSERT_TRUE(res.ok()) << res.error().message();
        const auto got = backend_->Requests("/api/up");
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].body, "payload");
        EXPECT_EQ(got[0].Header("Transfer-Encoding"), std::vector<std::string>{"chunked"});
        EXPECT_EQ(got[1].body, "");
        EXPECT_EQ(got[1].Header("Content-Length"), std::vector<std::string>{"0"});
    }
    backend_->Reset();
    backend_->Script("/api/up", {{.status = 502}, {.status = 200}});
    {
        auto req = request("POST", "/api/up");
        req.body = std::make_shared<StreamBody>("payload", /*fail_after_first=*/true);
        auto res = SendHttp(req, 3);
        ASSERT_FALSE(res.ok());
        EXPECT_EQ(res.error().message(), "stream closed");
        EXPECT_EQ(backend_->Requests("/api/up").size(), 1u);
    }
}

TEST_F(BackendClientTest, EntrySenderReplacesIdentificationHeader) {
    setup();
    auto req = request("GET", "/api/id");
    req.headers.Add("X-QV-MCP-SERVER", "someone/else");
    req.headers.Add("x-qv-mcp-server", "again");
    const util::Backend backend({.baseUrl = backend_->url(), .identification = std::string(for_local::kIdentification)},
                                util::ClientTransport(client_));
    auto res = backend.Send(req, "tok");
    ASSERT_TRUE(res.ok()) << res.error().message();
    const auto got = backend_->Requests("/api/id");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Header("x-qv-mcp-server"), std::vector<std::string>{"local/windows/amd64/1.0.0"});
    EXPECT_EQ(got[0].Header("Authorization"), std::vector<std::string>{"Bearer tok"});
    EXPECT_EQ(got[0].Header("Origin"), std::vector<std::string>{backend_->url()});
}

TEST_F(BackendClientTest, GzipDecodedOnlyWhenCallerSetNoEncoding) {
    setup();
    const std::string body(4000, 'z');
    backend_->Script("/api/gz", {{.status = 200, .body = body, .gzip = true}});
    {
        auto req = request("GET", "/api/gz");
        auto res = SendHttp(req, 3);
        ASSERT_TRUE(res.ok()) << res.error().message();
        EXPECT_EQ(res->body, body);
        EXPECT_FALSE(res->headers.Has("Content-Encoding"));
        EXPECT_FALSE(res->headers.Has("Content-Length"));
        EXPECT_EQ(backend_->Requests("/api/gz").back().Header("Accept-Encoding"), std::vector<std::string>{"gzip"});
    }
    {
        auto req = request("GET", "/api/gz");
        req.headers.Set("Accept-Encoding", "gzip");
        auto res = SendHttp(req, 3);
        ASSERT_TRUE(res.ok()) << res.error().message();
        EXPECT_EQ(res->headers.Get("Content-Encoding"), "gzip");
        EXPECT_LT(res->body.size(), body.size());
        EXPECT_EQ(res->body.substr(0, 2), "\x1f\x8b");
    }
}

TEST_F(BackendClientTest, SetupReportsMalformedSettings) {
    struct Case {
        std::string var, value;
    };
    for (const auto& c : std::vector<Case>{{"HTTP_CLIENT_TIMEOUT_SEC", "abc"},
                                           {"IGNORE_BACKEND_TLS_ERROR", "maybe"},
                                           {"HTTP_CLIENT_MAX_IDLE_CONNS_PER_HOST", "two"},
                                           {"HTTP_CLIENT_MAX_IDLE_CONNS_PER_HOST", "9223372036854775808"}}) {
        SCOPED_TRACE(c.var);
        EnvGuard v(c.var, c.value);
        const auto client = for_common::SetupHttpClient();
        ASSERT_FALSE(client.ok());
        EXPECT_NE(client.error().message().find(c.value), std::string::npos) << client.error().message();
    }
}

TEST_F(BackendClientTest, TimeLimitCoversEachAttempt) {
    setup(1);
    backend_->Script("/api/slow", {{.status = 200, .body = "late", .delay = 1.5}});
    {
        auto req = request("GET", "/api/slow");
        const auto start = Clock::now();
        auto res = SendHttp(req, 3);
        ASSERT_FALSE(res.ok());
        EXPECT_LT(secondsSince(start), 1.4);
        EXPECT_EQ(backend_->Requests("/api/slow").size(), 1u);
    }
    // The limit keeps running after the head: a slow body ends in body_error.
    backend_->Script("/api/slowbody", {{.status = 200, .body = std::string(1000, 'b'), .body_delay = 1.5}});
    {
        auto req = request("GET", "/api/slowbody");
        auto res = SendHttp(req, 3);
        ASSERT_TRUE(res.ok()) << res.error().message();
        EXPECT_EQ(res->status, 200);
        EXPECT_TRUE(res->body_error);
    }
}

TEST_F(BackendClientTest, ZeroTimeLimitMeansNone) {
    setup(0);
    backend_->Script("/api/slow", {{.status = 200, .body = "late", .delay = 2.3}});
    auto req = request("GET", "/api/slow");
    auto res = SendHttp(req, 3);
    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res->body, "late");
}

class RecordingSink : public for_common::ResponseSink {
public:
    void OnHead(int status, const std::string& text, const common::Headers&) override {
        heads.push_back(std::to_string(status) + "|" + text);
    }
    bool OnData(const char* data, size_t n) override {
        body.append(data, n);
        return true;
    }
    std::vector<std::string> heads;
    std::string body;
};

TEST_F(BackendClientTest, SinkSeesOnlyTheFinalAnswer) {
    setup();
    backend_->Script("/api/s", {{.status = 500, .body = "drained"}, {.status = 201, .body = "kept", .chunked = true}});
    RecordingSink sink;
    auto req = request("POST", "/api/s", "{}");
    auto res = SendHttp(req, 3, &sink);
    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(sink.heads, std::vector<std::string>{"201|201 Created"});
    EXPECT_EQ(sink.body, "kept");
    EXPECT_EQ(res->status, 201);
    EXPECT_TRUE(res->body.empty());
}

TEST_F(BackendClientTest, CancelDuringWaitEndsTheCall) {
    setup();
    backend_->Script("/api/c", {{.status = 503}});
    auto req = request("GET", "/api/c");
    req.cancel = std::make_shared<for_common::CancelSignal>();
    std::thread canceller([sig = req.cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sig->Cancel();
    });
    const auto start = Clock::now();
    auto res = SendHttp(req, 3);
    canceller.join();
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(res.error().Is(for_common::ContextCanceledError));
    EXPECT_EQ(res.error().message(), "context canceled");
    EXPECT_LT(secondsSince(start), 0.9);
}

// Calls made in coroutines wait on the loop: five 1 s answers on one thread
// arrive together, not one after another.
TEST_F(BackendClientTest, SlowCallsInCoroutinesShareOneThread) {
    setup();
    backend_->Script("/api/slow", {{.status = 200, .body = "late", .delay = 1.0}});
    boost::asio::io_context ioc;
    std::vector<std::string> got(5);
    for (auto& g : got)
        fiber::Spawn(boost::asio::make_strand(ioc), [this, &g] {
            auto req = request("GET", "/api/slow");
            auto res = SendHttp(req, 3);
            g = res.ok() ? std::to_string(res->status) + " " + res->body : res.error().message();
        });
    const auto start = Clock::now();
    ioc.run();  // this thread only
    EXPECT_LT(secondsSince(start), 2.5) << "the calls waited one after another";
    for (const auto& g : got) EXPECT_EQ(g, "200 late");
    EXPECT_EQ(backend_->Requests("/api/slow").size(), 5u);
}

TEST_F(BackendClientTest, RedirectsFollowMethodRules) {
    setup();
    struct Case {
        int status;
        std::string wantMethod, wantBody;
    };
    for (const auto& c : std::vector<Case>{{301, "GET", ""}, {303, "GET", ""}, {307, "POST", "{\"a\":1}"}, {308, "POST", "{\"a\":1}"}}) {
        SCOPED_TRACE(c.status);
        backend_->Reset();
        backend_->Script("/from", {{.status = c.status, .headers = {{"Location", "/to"}}}});
        backend_->Script("/to", {{.status = 200, .body = "arrived"}});
        auto req = request("POST", "/from", "{\"a\":1}");
        req.headers.Set("Authorization", "Bearer tok");
        auto res = SendHttp(req, 3);
        ASSERT_TRUE(res.ok()) << res.error().message();
        EXPECT_EQ(res->body, "arrived");
        const auto got = backend_->Requests("/to");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].method, c.wantMethod);
        EXPECT_EQ(got[0].body, c.wantBody);
        EXPECT_EQ(got[0].Header("Authorization"), std::vector<std::string>{"Bearer tok"});
    }
    // Another host name: the credentials stay behind.
    backend_->Reset();
    const std::string other = "http://localhost:" + std::to_string(backend_->port()) + "/to";
    backend_->Script("/from", {{.status = 302, .headers = {{"Location", other}}}});
    auto req = request("GET", "/from");
    req.headers.Set("Authorization", "Bearer tok");
    auto res = SendHttp(req, 3);
    ASSERT_TRUE(res.ok()) << res.error().message();
    const auto got = backend_->Requests("/to");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].Header("Authorization").empty());
}

TEST_F(BackendClientTest, RedirectsLeadOnlyToHttpAndHttps) {
    setup();
    for (const std::string& location : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/x", "dict://127.0.0.1/x"}) {
        for (int status : {302, 307}) {
            SCOPED_TRACE(location + " " + std::to_string(status));
            backend_->Reset();
            backend_->Script("/from", {{.status = status, .headers = {{"Location", location}}}});
            auto req = request("POST", "/from", "{}");
            auto res = sendWatched(req, std::chrono::seconds(5));
            ASSERT_FALSE(res.ok());
            EXPECT_NE(res.error().message().find("unsupported protocol scheme"), std::string::npos)
                << res.error().message();
            EXPECT_EQ(backend_->Requests("/from").size(), 1u);
        }
    }
    // A backend base URL of another scheme is not reached either.
    ClientRequest req;
    req.url = "file:///etc/passwd";
    auto res = sendWatched(req, std::chrono::seconds(5));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().message().find("context canceled"), std::string::npos) << res.error().message();
}

TEST(BackendClientCredentials, FollowOnlyToTheSameHostAndNeverDownToHttp) {
    struct Case {
        std::string from, to;
        bool keep;
    };
    const std::vector<Case> cases = {
        {"https://a.example/x", "https://a.example/y", true},
        {"https://a.example/x", "https://api.a.example/y", true},
        {"https://a.example/x", "https://a.example:8443/y", true},
        {"http://a.example/x", "https://a.example/y", true},
        {"http://a.example/x", "http://a.example/y", true},
        {"https://a.example/x", "http://a.example/y", false},
        {"https://a.example/x", "HTTP://A.EXAMPLE/y", false},
        {"https://a.example/x", "http://api.a.example/y", false},
        {"https://a.example/x", "https://b.example/y", false},
        {"http://a.example/x", "http://xa.example/y", false},
        {"https://api.a.example/x", "https://a.example/y", false},
        {"https://127.0.0.1:1/x", "https://127.0.0.2:1/y", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(for_common::CredentialsFollowRedirect(c.from, c.to), c.keep) << c.from << " -> " << c.to;
}

TEST_F(BackendClientTest, AnswerThatIsNotHttpFailsWithinTheLimit) {
    setup();  // per-attempt limit 2 s
    struct Case {
        std::string name, reply;
    };
    std::string interims;
    for (int i = 0; i < 8; ++i) interims += "HTTP/1.1 100 Continue\r\n\r\n";
    const std::vector<Case> cases = {
        {"text", "garbage that is no answer\r\n\r\n"},
        {"other protocol", "SSH-2.0-OpenSSH_9.2\r\n"},
        {"status line only", "HTTP/1.1 200 OK\r\n"},
        {"head cut short", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"},
        {"bad status", "HTTP/1.1 abc\r\n\r\n"},
        {"only interim answers", interims},
    };
    for (const auto& c : cases) {
        for (bool hold : {false, true}) {
            SCOPED_TRACE(c.name + (hold ? ", held open" : ", closed"));
            RawPeer peer(c.reply, hold);
            ClientRequest req;
            req.method = "POST";
            req.url = peer.url();
            req.body = for_common::StringBody("{}");
            const auto start = Clock::now();
            auto res = sendWatched(req, std::chrono::seconds(6));
            const double took = secondsSince(start);
            ASSERT_FALSE(res.ok());
            EXPECT_EQ(res.error().message().rfind("Post \"" + req.url + "\": ", 0), 0u) << res.error().message();
            EXPECT_LT(took, 2.5);
            EXPECT_EQ(peer.connections(), 1);
        }
    }
}

TEST_F(BackendClientTest, TooManyRedirectsFail) {
    setup();
    backend_->Script("/loop", {{.status = 302, .headers = {{"Location", "/loop"}}}});
    auto req = request("GET", "/loop");
    auto res = SendHttp(req, 3);
    ASSERT_FALSE(res.ok());
    EXPECT_NE(res.error().message().find("stopped after 10 redirects"), std::string::npos);
    EXPECT_EQ(backend_->Requests("/loop").size(), 11u);
}

TEST_F(BackendClientTest, IdleConnectionIsReused) {
    setup();
    for (int i = 0; i < 3; ++i) {
        auto req = request("POST", "/api/k", "{}");
        ASSERT_TRUE(SendHttp(req, 3).ok());
    }
    const auto got = backend_->Requests("/api/k");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].peer_port, got[1].peer_port);
    EXPECT_EQ(got[1].peer_port, got[2].peer_port);
}

TEST_F(BackendClientTest, ConcurrentCallsKeepAtMostTheIdleSettingOpen) {
    struct Case {
        std::optional<std::string> setting;
        int wantIdle;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, 2}, {"4", 4}, {"0x3", 3}, {"0", 0}, {"-1", 0}}) {
        SCOPED_TRACE(c.setting.value_or("unset"));
        backend_->Reset();
        {
            EnvGuard idle("HTTP_CLIENT_MAX_IDLE_CONNS_PER_HOST", c.setting);
            makeClient();
        }
        // Slow answers force one connection per concurrent call.
        backend_->Script("/api/par", {{.status = 200, .body = "p", .delay = 0.3}});
        std::vector<std::thread> threads;
        std::atomic<int> ok{0};
        for (int i = 0; i < 6; ++i)
            threads.emplace_back([&] {
                auto req = request("GET", "/api/par");
                auto res = SendHttp(req, 3);
                if (res.ok() && res->body == "p") ++ok;
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(ok.load(), 6);
        EXPECT_EQ(peerPorts("/api/par").size(), 6u);
        // The surplus connections close once their calls end; the control
        // request counts itself.
        const int kept = keptOfSurplus(c.wantIdle) + 1;
        EXPECT_EQ(openConnectionsSettled(kept), kept);
        for_common::CloseHttpClient(client_);
        // Closing drops the kept ones too.
        openConnectionsSettled(1);
    }
}

// The calls of one loop share its connections: two calls in coroutines end,
// and only then both go on to a second call, which take the two connections
// the first ones left; afterwards no more than the setting stays open.
TEST_F(BackendClientTest, CoroutineCallsOfOneLoopShareItsConnections) {
    makeClient({.maxIdle = 2});
    backend_->Script("/api/turn", {{.status = 200, .body = "t", .delay = 0.2}});
    boost::asio::io_context ioc;
    EXPECT_EQ(twoRounds(ioc, 2, "/api/turn"), 4);
    EXPECT_EQ(peerPorts("/api/turn").size(), 2u) << "a second call opened a connection while one was idle";
    EXPECT_EQ(openConnectionsSettled(3), 3);  // the control request counts itself
}

// A burst of calls that ends and comes again at once finds the burst's
// connections still open, instead of all but the idle setting closed and
// made anew; once the loop is quiet no more than the setting stays.
TEST_F(BackendClientTest, BackToBackBurstsReuseTheirConnections) {
    makeClient({.maxIdle = 2});
    backend_->Script("/api/burst", {{.status = 200, .body = "b", .delay = 0.1}});
    constexpr int kCalls = 6;
    boost::asio::io_context ioc;
    EXPECT_EQ(twoRounds(ioc, kCalls, "/api/burst"), 2 * kCalls);
    EXPECT_EQ(peerPorts("/api/burst").size(), size_t{kCalls}) << "the second burst opened connections anew";
    const int kept = keptOfSurplus(2) + 1;  // the control request counts itself
    EXPECT_EQ(openConnectionsSettled(kept), kept);
}

// An answer over HTTP_CLIENT_MAX_RESPONSE_BYTES ends the call with an error
// naming the limit, whether it says its length or not (chunked, no end in
// sight); one streamed to a receiver is not held, so it passes.
TEST_F(BackendClientTest, AnswerOverTheSizeLimitEndsTheCall) {
    constexpr size_t kLimit = 1 << 20;
    makeClient({.maxResponse = kLimit});
    std::string chunks = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 40; ++i) chunks += "10000\r\n" + std::string(0x10000, 'c') + "\r\n";  // 2.5 MiB, no last chunk
    RawPeer declared("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\nxx", true);
    RawPeer endless(chunks, true);
    for (const RawPeer* peer : {&declared, &endless}) {
        ClientRequest req;
        req.url = peer->url();
        const auto start = Clock::now();
        auto res = sendWatched(req, std::chrono::seconds(10));
        ASSERT_FALSE(res.ok());
        EXPECT_NE(res.error().message().find("larger than 1048576 bytes (HTTP_CLIENT_MAX_RESPONSE_BYTES)"), std::string::npos)
            << res.error().message();
        EXPECT_LT(secondsSince(start), 1.0);
        EXPECT_EQ(peer->connections(), 1) << "resent";
    }
    backend_->Script("/api/big", {{.status = 200, .body_size = kLimit}});
    auto at_limit = request("GET", "/api/big");
    auto res = SendHttp(at_limit, 3);
    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res->body.size(), kLimit);

    backend_->Script("/api/big", {{.status = 200, .body_size = 3 * kLimit}});
    struct Count : for_common::ResponseSink {
        void OnHead(int, const std::string&, const common::Headers&) override {}
        bool OnData(const char*, size_t n) override {
            got += n;
            return true;
        }
        size_t got = 0;
    } sink;
    auto streamed = request("GET", "/api/big");
    auto sres = SendHttp(streamed, 3, &sink);
    ASSERT_TRUE(sres.ok()) << sres.error().message();
    EXPECT_FALSE(sres->body_error) << sres->body_error.message();
    EXPECT_EQ(sink.got, 3 * kLimit);
}

// A fired cancel signal ends a call whose answer is still on its way, on a
// plain thread and in a coroutine.
TEST_F(BackendClientTest, CancelEndsTransferInFlight) {
    setup(10);
    backend_->Script("/api/hang", {{.status = 200, .body = "late", .delay = 1.5}});
    auto call = [this] {
        auto req = request("GET", "/api/hang");
        req.cancel = std::make_shared<for_common::CancelSignal>();
        std::thread canceller([sig = req.cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            sig->Cancel();
        });
        const auto start = Clock::now();
        auto res = SendHttp(req, 3);
        canceller.join();
        ASSERT_FALSE(res.ok());
        EXPECT_TRUE(res.error().Is(for_common::ContextCanceledError)) << res.error().message();
        EXPECT_LT(secondsSince(start), 0.6);
    };
    call();
    boost::asio::io_context ioc;
    fiber::Spawn(boost::asio::make_strand(ioc), call);
    ioc.run();
    EXPECT_EQ(backend_->Requests("/api/hang").size(), 2u);
}

// A receiver that stops taking the answer (a relay whose client stopped
// reading) does not keep the backend transfer past the per-attempt limit.
TEST_F(BackendClientTest, ReceiverThatStopsReadingDoesNotHoldTheBackendTransfer) {
    setup(1);
    // Calls of earlier tests whose answers the stand-in still delays end first.
    int open = openConnectionsSettled(1);
    if (open > 1) open = openConnectionsSettled(1);
    ASSERT_EQ(open, 1);
    backend_->Script("/api/stream", {{.status = 200, .body_size = 64 << 20}});
    struct Stalled : for_common::ResponseSink {
        void OnHead(int, const std::string&, const common::Headers&) override {}
        bool OnData(const char*, size_t) override {
            if (!slept) fiber::Sleep(std::chrono::seconds(3));
            slept = true;
            return true;
        }
        bool slept = false;
    } sink;
    std::atomic<int> open_meanwhile{-1};
    std::thread watcher([&] {
        // The limit has passed; the receiver still waits until 3 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        open_meanwhile = openConnectionsSettled(1);
    });
    boost::asio::io_context ioc;
    common::Error body_error;
    fiber::Spawn(boost::asio::make_strand(ioc), [&] {
        auto req = request("GET", "/api/stream");
        auto res = SendHttp(req, 3, &sink);
        // Under load the limit may pass before the head: an error either way.
        body_error = res.ok() ? res->body_error : res.error();
    });
    ioc.run();
    watcher.join();
    EXPECT_EQ(open_meanwhile.load(), 1) << "the backend transfer was still open while the receiver waited";
    EXPECT_TRUE(body_error) << "the cut answer looked whole";
}

// TLS stand-ins with certificates of a throw-away authority, which the client
// trusts through SSL_CERT_FILE: one good, one for another host name, one
// expired, and one the authority never signed.
class BackendClientTls : public ClientTest {
protected:
    static void SetUpTestSuite() {
        if (standin::UnderWine() || env::Lookup("NORVAK_TEST_STANDIN_TLS_PORT", nullptr)) return;
        dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                         ("norvak-tls-" + std::to_string(Clock::now().time_since_epoch().count())));
        std::filesystem::create_directories(*dir_);
        const std::string d = dir_->string() + "/";
        auto run = [](const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; };
        const std::string key = "openssl req -newkey rsa:2048 -nodes -subj /CN=";
        // A key and a certificate signed by the authority, with the names of |name|.ext.
        auto leaf = [&](const std::string& name, int days) {
            return run(key + "standin -keyout " + d + name + ".key -out " + d + name + ".csr") &&
                   run("openssl x509 -req -in " + d + name + ".csr -CA " + d + "ca.pem -CAkey " + d +
                       "ca.key -CAcreateserial -days " + std::to_string(days) + " -extfile " + d + name + ".ext -out " +
                       d + name + ".pem");
        };
        for (const auto& [name, san] : {std::pair{"good", "IP:127.0.0.1"}, {"wronghost", "DNS:other.example"}, {"expired", "IP:127.0.0.1"}})
            std::ofstream(d + name + ".ext") << "subjectAltName=" << san << "\n";
        const bool made =
            run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=norvak-test-ca -keyout " + d + "ca.key -out " + d + "ca.pem") &&
            leaf("good", 2) && leaf("wronghost", 2) && leaf("expired", -1) &&
            run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                d + "untrusted.key -out " + d + "untrusted.pem");
        if (!made) return;
        for (const char* name : {"good", "wronghost", "expired", "untrusted"})
            standins_[name] = standin::Backend::Start({"--tls-cert", d + name + ".pem", "--tls-key", d + name + ".key"}).release();
    }
    static void TearDownTestSuite() {
        for (auto& [name, b] : standins_) delete b;
        standins_.clear();
        if (dir_) std::filesystem::remove_all(*dir_);
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (standin::UnderWine()) GTEST_SKIP() << "wine's Schannel accepts any server certificate";
        if (standins_.size() != 4) GTEST_SKIP() << "openssl is not available to make the certificates";
        for (auto& [name, b] : standins_) ASSERT_NE(b, nullptr) << name;
    }

    // setup builds the client trusting |caFile| (the test authority when empty).
    void setup(int64_t idle = 2, int64_t timeoutSec = 2, std::string caFile = "", std::string caDir = "") {
        makeClient({.timeoutSec = timeoutSec,
                    .maxIdle = idle,
                    .caFile = caFile.empty() ? (*dir_ / "ca.pem").string() : caFile,
                    .caDir = caDir});
    }
    static ClientRequest get(const std::string& standin, const std::string& path = "/api/x") {
        ClientRequest req;
        req.url = standins_.at(standin)->url() + path;
        return req;
    }

    static std::filesystem::path* dir_;
    static std::map<std::string, standin::Backend*> standins_;
};

std::filesystem::path* BackendClientTls::dir_ = nullptr;
std::map<std::string, standin::Backend*> BackendClientTls::standins_;

// Each fails at once with its reason, even when asked to ignore TLS errors,
// and is not sent again (a resend would wait a second first).
TEST_F(BackendClientTls, CertificateFaultsFailOnceWithTheirReason) {
    {
        EnvGuard env("IGNORE_BACKEND_TLS_ERROR", "true");
        env.Set("SSL_CERT_FILE", (*dir_ / "ca.pem").string());
        env.Set("SSL_CERT_DIR", std::nullopt);
        makeClient();
    }
    struct Case {
        std::string standin, reason;
    };
    for (const auto& c : std::vector<Case>{{"untrusted", "certificate"}, {"wronghost", "host name"}, {"expired", "expired"}}) {
        SCOPED_TRACE(c.standin);
        auto req = get(c.standin);
        const auto start = Clock::now();
        auto res = SendHttp(req, 3);
        ASSERT_FALSE(res.ok());
        EXPECT_NE(res.error().message().find(c.reason), std::string::npos) << res.error().message();
        EXPECT_LT(secondsSince(start), 0.9);
    }
    auto good = get("good");
    auto res = SendHttp(good, 3);
    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res->status, 200);
}

// With no idle connection kept every call connects anew; the second
// connection resumes the first one's session instead of a full handshake.
TEST_F(BackendClientTls, SecondConnectionResumesTheSession) {
    setup(0);
    standins_.at("good")->Reset();
    for (int i = 0; i < 2; ++i) {
        auto req = get("good", "/api/resume");
        auto res = SendHttp(req, 3);
        ASSERT_TRUE(res.ok()) << res.error().message();
    }
    const auto got = standins_.at("good")->Requests("/api/resume");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].peer_port, got[1].peer_port) << "the connection was kept";
    EXPECT_TRUE(got[1].tls_resumed);
}

// The new connections of a loop share its OpenSSL context instead of making
// their own, and still verify, resume and answer as before.
TEST_F(BackendClientTls, NewConnectionsShareTheirLoopsContext) {
    setup(0);
    standins_.at("good")->Reset();
    const uint64_t before = for_common::detail::SharedTlsContextsGiven();
    constexpr int kCalls = 6;
    for (int i = 0; i < kCalls; ++i) {
        auto req = get("good", "/api/shared");
        auto res = SendHttp(req, 3);
        ASSERT_TRUE(res.ok()) << res.error().message();
    }
    EXPECT_EQ(for_common::detail::SharedTlsContextsGiven() - before, uint64_t{kCalls});
    const auto got = standins_.at("good")->Requests("/api/shared");
    ASSERT_EQ(got.size(), size_t{kCalls});
    EXPECT_TRUE(got.back().tls_resumed);
    auto untrusted = get("untrusted");
    auto refused = SendHttp(untrusted, 3);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message().find("certificate"), std::string::npos) << refused.error().message();
}

// Two clients with other trusted roots on one loop: the test authority's
// and the self-signed stand-in's certificate alone. Their first connections,
// made all at once, each verify against their own client's roots although
// they share the loop's context; and neither client resumes a session that
// the other agreed (a resumed session skips the certificate check).
TEST_F(BackendClientTls, ClientsOnOneLoopKeepTheirOwnRoots) {
    auto make = [](const std::string& roots) {
        auto c = for_common::NewHttpClient({.timeoutSec = 2, .maxIdle = 0, .caFile = (*dir_ / roots).string()});
        EXPECT_TRUE(c.ok());
        return c.ok() ? *c : nullptr;
    };
    auto authority = make("ca.pem"), selfSigned = make("untrusted.pem");
    ASSERT_TRUE(authority && selfSigned);
    struct Call {
        const for_common::HttpClientPtr& client;
        std::string standin;
        bool trusted;
    };
    auto run = [&](const std::vector<Call>& calls, int times) {
        boost::asio::io_context ioc;
        for (int i = 0; i < times; ++i)
            for (const auto& c : calls)
                fiber::Spawn(boost::asio::make_strand(ioc), [&c] {
                    auto req = get(c.standin);
                    auto res = c.client->SendHttp(req, 0, nullptr);
                    EXPECT_EQ(res.ok(), c.trusted) << c.standin << ": " << (res.ok() ? "answered" : res.error().message());
                });
        ioc.run();
    };
    run({{authority, "good", true}, {selfSigned, "untrusted", true}}, 4);
    run({{authority, "untrusted", false}, {selfSigned, "good", false}}, 1);
    for_common::CloseHttpClient(authority);
    for_common::CloseHttpClient(selfSigned);
}

// Connections over the idle setting that a quiet loop ends are never taken
// again: a POST after them, which may not be sent twice, goes out once on a
// connection that is alive.
TEST_F(BackendClientTls, EndedSurplusConnectionsAreNotReused) {
    setup(1);
    auto& standin = *standins_.at("good");
    standin.Reset();
    standin.Script("/api/slow", {{.status = 200, .body = "s", .delay = 0.2}});
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            auto req = get("good", "/api/slow");
            if (SendHttp(req, 3).ok()) ++ok;
        });
    for (auto& t : threads) t.join();
    ASSERT_EQ(ok.load(), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // quiet: the surplus is ended
    for (int i = 0; i < 4; ++i) {
        auto post = get("good", "/api/after");
        post.method = "POST";
        post.body = for_common::StringBody("{}");
        auto res = SendHttp(post, 3);
        ASSERT_TRUE(res.ok()) << res.error().message();
    }
    EXPECT_EQ(standin.Requests("/api/after").size(), 4u);
}

// The trusted roots are read once: after the first connection the file is
// gone, and a new connection still verifies the stand-in. Also when a
// folder of roots is named beside the file, which libcurl alone would read
// again for every connection.
TEST_F(BackendClientTls, TrustedRootsAreReadOnce) {
    const auto folder = *dir_ / "roots-folder";
    std::filesystem::create_directories(folder);
    for (const std::optional<std::string>& caDir : {std::optional<std::string>(), std::optional(folder.string())}) {
        SCOPED_TRACE(caDir ? "with SSL_CERT_DIR" : "SSL_CERT_FILE only");
        const std::string copy = (*dir_ / "roots-once.pem").string();
        std::filesystem::copy_file(*dir_ / "ca.pem", copy, std::filesystem::copy_options::overwrite_existing);
        setup(0, 2, copy, caDir.value_or(""));
        auto first = get("good");
        ASSERT_TRUE(SendHttp(first, 3).ok());
        std::filesystem::remove(copy);
        auto second = get("untrusted");  // a new connection, and no session to resume
        auto refused = SendHttp(second, 3);
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.error().message().find("certificate"), std::string::npos) << refused.error().message();
        auto third = get("good");
        auto res = SendHttp(third, 3);
        EXPECT_TRUE(res.ok()) << res.error().message();
        for_common::CloseHttpClient(client_);
    }
}

// Roots that cannot be read fail the call with a reason naming them.
TEST_F(BackendClientTls, UnreadableRootsFailWithTheirName) {
    const std::string missing = (*dir_ / "no-such-roots.pem").string();
    setup(0, 2, missing);
    auto req = get("good");
    auto res = SendHttp(req, 3);
    ASSERT_FALSE(res.ok());
    EXPECT_NE(res.error().message().find("no-such-roots.pem"), std::string::npos) << res.error().message();
}

// A peer that takes the connection and never answers the handshake: the call
// ends at the per-attempt limit; a loop that stops meanwhile ends with it.
TEST_F(BackendClientTls, HandshakeThatNeverCompletesEndsInTime) {
    setup(2, 1);
    RawPeer silent("", true);
    ClientRequest req;
    req.url = "https://127.0.0.1:" + silent.url().substr(silent.url().rfind(':') + 1);
    const auto start = Clock::now();
    auto res = sendWatched(req, std::chrono::seconds(10));
    ASSERT_FALSE(res.ok());
    EXPECT_FALSE(res.error().Is(for_common::ContextCanceledError)) << "the limit did not end it";
    EXPECT_GT(secondsSince(start), 0.9);
    EXPECT_LT(secondsSince(start), 1.9);

    // Stop during the handshake: the loop is stopped and destroyed with the
    // call still waiting in it.
    const auto stop_start = Clock::now();
    {
        boost::asio::io_context ioc;
        bool returned = false;
        fiber::Spawn(boost::asio::make_strand(ioc), [&] {
            ClientRequest again;
            again.url = req.url;
            SendHttp(again, 3);
            returned = true;
        });
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ioc.stop();
        });
        ioc.run();
        stopper.join();
        EXPECT_FALSE(returned);
    }
    EXPECT_LT(secondsSince(stop_start), 0.9);
    EXPECT_EQ(silent.connections(), 2);
}

}  // namespace

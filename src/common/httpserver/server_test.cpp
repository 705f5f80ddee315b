#include "common/fiber.hpp"
#include "common/for_common/http_client.hpp"
#include "common/httpserver/server.hpp"
#include "common/httpserver/h2.hpp"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "standin.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace httpserver {
namespace {

using namespace std::chrono_literals;

// Gate lets a test hold a handler until it is opened.
class Gate {
public:
    void Open() {
        std::lock_guard lk(mu_);
        open_ = true;
        cv_.notify_all();
    }
    // In a handler it waits as the server's own handlers do, without holding
    // the thread of the loop that serves the connection.
    bool Wait(std::chrono::milliseconds d = 10s) {
        if (fiber::Active()) {
            const auto until = std::chrono::steady_clock::now() + d;
            for (;;) {
                {
                    std::lock_guard lk(mu_);
                    if (open_) return true;
                }
                if (std::chrono::steady_clock::now() >= until) return false;
                fiber::Sleep(2ms);
            }
        }
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, d, [&] { return open_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

enum class Proto { Http1, H2Prior, H2Upgrade };

void PrintTo(Proto p, std::ostream* os) {
    *os << (p == Proto::Http1 ? "HTTP/1.1" : p == Proto::H2Prior ? "h2c prior knowledge" : "h2c upgrade");
}

struct Fetch {
    std::string method = "GET";
    uint64_t upload = 0;  // generated body bytes for POST
    bool unknown_length = false;  // send the upload without announcing its length
    bool count_only = false;      // keep only the number of body bytes received
    uint64_t abort_after = 0;     // give up once this many body bytes arrived
    long timeout_ms = 60000;      // give up (and close the connection) after this long
    Proto proto = Proto::Http1;
    std::function<void(std::string_view)> on_data;
};

struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    uint64_t received = 0;
    long version = 0;
    long local_port = 0;  // the client's end of the connection
    std::string headers;  // raw header block(s), lower-cased
    std::string body;

    bool hasHeader(const std::string& line) const { return headers.find(line + "\r\n") != std::string::npos; }
    bool hasField(const std::string& name) const { return headers.find("\n" + name + ":") != std::string::npos; }
};

Reply fetch(const std::string& url, const Fetch& f) {
    Reply r;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, f.timeout_ms);
    long version = f.proto == Proto::Http1     ? CURL_HTTP_VERSION_1_1
                   : f.proto == Proto::H2Prior ? CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE
                                               : CURL_HTTP_VERSION_2_0;
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, version);
    struct Ctx {
        Reply* r;
        const Fetch* f;
        uint64_t left;
    } ctx{&r, &f, f.upload};
    if (f.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else if (f.method != "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, f.method.c_str());
    if (f.upload > 0) {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "POST");
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, f.unknown_length ? curl_off_t{-1} : static_cast<curl_off_t>(f.upload));
        curl_easy_setopt(c, CURLOPT_READDATA, &ctx);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, +[](char* buf, size_t sz, size_t n, void* p) -> size_t {
            auto* x = static_cast<Ctx*>(p);
            size_t k = std::min<uint64_t>(sz * n, x->left);
            std::memset(buf, 'x', k);
            x->left -= k;
            return k;
        });
    }
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, +[](char* buf, size_t sz, size_t n, void* p) -> size_t {
        auto* r = static_cast<Reply*>(p);
        std::string line(buf, sz * n);
        for (char& ch : line) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        r->headers += line;
        return sz * n;
    });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ctx);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* buf, size_t sz, size_t n, void* p) -> size_t {
        auto* x = static_cast<Ctx*>(p);
        x->r->received += sz * n;
        if (!x->f->count_only) x->r->body.append(buf, sz * n);
        if (x->f->on_data) x->f->on_data(x->r->body);
        if (x->f->abort_after && x->r->received >= x->f->abort_after) return 0;
        return sz * n;
    });
    r.code = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &r.version);
    curl_easy_getinfo(c, CURLINFO_LOCAL_PORT, &r.local_port);
    curl_easy_cleanup(c);
    return r;
}


// statusField is a number from /proc/self/status ("VmHWM:", "Threads:"),
// -1 where /proc cannot tell.
long statusField(std::string_view key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

long peakRssKiB() { return statusField("VmHWM:"); }
int threadCount() { return static_cast<int>(statusField("Threads:")); }

class HttpServerTest : public ::testing::Test {
protected:
    void Start(Handler h, bool h2c) {
        if (threads_before_ < 0) threads_before_ = threadCount();
        server_ = std::make_unique<Server>(std::move(h), h2c);
        ASSERT_FALSE(server_->Listen(0));
        serve_ = std::thread([this] { serve_err_ = server_->Serve(); });
    }
    void TearDown() override {
        if (server_) server_->Close();
        if (serve_.joinable()) serve_.join();
        // The loops end once their connections have: wait for that, so that
        // nothing of the server is still running when the test is over (and
        // the leak check at exit sees no connection half torn down).
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (threads_before_ >= 0 && threadCount() > threads_before_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
    }

    std::unique_ptr<Server> server_;
    std::thread serve_;
    common::Error serve_err_;
    int threads_before_ = -1;
};

// A table of routes that exercise the response rules.
void routes(Request& r, ResponseWriter& w) {
    if (r.path == "/small") {
        w.Write("hello");
    } else if (r.path == "/large") {
        std::string part(10000, 'a');
        for (int i = 0; i < 10; ++i) w.Write(part);
    } else if (r.path == "/typed") {
        w.headers().Set("Content-Type", "application/json");
        w.Write("{}");
    } else if (r.path == "/empty") {
        w.WriteHeader(204);
    } else if (r.path == "/count") {
        char buf[65536];
        uint64_t total = 0;
        while (size_t n = r.body->Read(buf, sizeof buf)) total += n;
        w.Write(std::to_string(total) + (r.body->failed() ? " failed" : ""));
    } else if (r.path == "/download") {
        std::string part(65536, 'd');
        for (int i = 0; i < 4096; ++i)  // 256 MiB
            if (!w.Write(part)) break;
    } else if (r.path == "/addr") {
        w.Write(r.remote_addr + " " + r.local_addr);
    } else if (r.path == "/echo") {
        w.Write(r.method + " " + r.proto + " " + r.path + " q=" + r.query + " host=" + r.host);
    } else {
        WriteText(w, 404, "404 page not found\n");
    }
}

class ProtoTest : public HttpServerTest, public ::testing::WithParamInterface<Proto> {
protected:
    void SetUp() override {
        Start(routes, true);
    }
    Reply Get(const std::string& path, Fetch f = {}) {
        f.proto = GetParam();
        return fetch(Url(path), f);
    }
};

TEST_P(ProtoTest, AnswersWithTheRightFraming) {
    bool h1 = GetParam() == Proto::Http1;
    long want_version = h1 ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2_0;

    auto small = Get("/small");
    ASSERT_EQ(small.code, CURLE_OK);
    EXPECT_EQ(small.version, want_version);
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(small.body, "hello");
    EXPECT_TRUE(small.hasHeader("content-length: 5"));
    EXPECT_TRUE(small.hasHeader("content-type: text/plain; charset=utf-8"));

    auto large = Get("/large");
    EXPECT_EQ(large.body, std::string(100000, 'a'));
    EXPECT_FALSE(large.hasField("content-length"));
    EXPECT_EQ(large.hasHeader("transfer-encoding: chunked"), h1);

    auto typed = Get("/typed");
    EXPECT_EQ(typed.body, "{}");
    EXPECT_TRUE(typed.hasHeader("content-type: application/json"));

    auto empty = Get("/empty");
    EXPECT_EQ(empty.status, 204);
    EXPECT_FALSE(empty.hasField("content-type"));
    EXPECT_FALSE(empty.hasField("content-length"));

    Fetch head;
    head.method = "HEAD";
    auto h = Get("/small", head);
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.body, "");
    EXPECT_TRUE(h.hasHeader("content-length: 5"));

    auto echo = Get("/echo?a=1&b=2");
    EXPECT_EQ(echo.body, std::string("GET ") + (h1 ? "HTTP/1.1" : "HTTP/2.0") + " /echo q=a=1&b=2 host=127.0.0.1:" +
                             std::to_string(server_->port()));
}

TEST_P(ProtoTest, ReportsPeerAndLocalAddress) {
    auto r = Get("/addr");
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.body, "127.0.0.1:" + std::to_string(r.local_port) + " 127.0.0.1");
}

TEST_P(ProtoTest, UploadStreamsWithFlatMemory) {
    if (standin::UnderWine())
        GTEST_SKIP() << "under wine, with client and server in one process, this 256 MiB upload stalls on "
                        "HTTP/1.1 with both ends idle and on HTTP/2 now and then ends in a stream error; the "
                        "executable takes the same upload from a client outside wine (wine smoke suite)";
    // (With an upgrade request curl sends the body on HTTP/1.1: the switch is
    // refused for requests with a body.)
    constexpr uint64_t kSize = 256ull << 20;
    long before = peakRssKiB();
    Fetch f;
    f.upload = kSize;
    auto r = Get("/count", f);
    long after = peakRssKiB();
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.body, std::to_string(kSize));
    EXPECT_LT(after - before, 64 * 1024) << "peak RSS grew by " << (after - before) << " KiB";

    // Without a declared length (chunked on HTTP/1.1).
    f.upload = 3'000'000;
    f.unknown_length = true;
    EXPECT_EQ(Get("/count", f).body, "3000000");
}

TEST_P(ProtoTest, DownloadStreamsWithFlatMemory) {
    long before = peakRssKiB();
    Fetch f;
    f.count_only = true;
    auto r = Get("/download", f);
    long after = peakRssKiB();
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.received, 256ull << 20);
    EXPECT_LT(after - before, 64 * 1024) << "peak RSS grew by " << (after - before) << " KiB";
}

TEST_P(ProtoTest, WritesFailOnceTheClientIsGone) {
    server_->Close();
    serve_.join();
    std::promise<bool> gone;
    Start(
        [&](Request&, ResponseWriter& w) {
            std::string part(16384, 'g');
            auto until = std::chrono::steady_clock::now() + 20s;
            bool ok = true;
            while (ok && std::chrono::steady_clock::now() < until) ok = w.Write(part);
            gone.set_value(!ok);
        },
        true);
    Fetch f;
    f.abort_after = 100000;
    auto r = Get("/stream", f);
    EXPECT_EQ(r.code, CURLE_WRITE_ERROR);
    auto result = gone.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

TEST_P(ProtoTest, ClientThatLeavesCancelsItsRequest) {
    server_->Close();
    serve_.join();
    std::promise<std::chrono::steady_clock::time_point> cancelled;
    Start(
        [&](Request& r, ResponseWriter&) {
            // Waits as a backend call does, until the request's cancellation fires.
            auto until = std::chrono::steady_clock::now() + 10s;
            while (!r.cancel->cancelled() && std::chrono::steady_clock::now() < until) fiber::Sleep(5ms);
            cancelled.set_value(std::chrono::steady_clock::now());
        },
        true);
    Fetch f;
    f.timeout_ms = 300;
    auto r = Get("/wait", f);
    const auto left = std::chrono::steady_clock::now();
    EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
    auto result = cancelled.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_LT(result.get() - left, 1s);
}

TEST_P(ProtoTest, FlushPushesDataAtOnce) {
    server_->Close();
    serve_.join();
    Gate seen;
    std::atomic<bool> early{false};
    Start(
        [&](Request&, ResponseWriter& w) {
            w.headers().Set("Content-Type", "text/event-stream");
            w.Write("data: 1\n\n");
            w.Flush();
            early = seen.Wait(5s);
            w.Write("data: 2\n\n");
        },
        true);
    Fetch f;
    f.on_data = [&](std::string_view body) {
        if (body.find("data: 1\n\n") != std::string_view::npos) seen.Open();
    };
    auto r = Get("/events", f);
    EXPECT_EQ(r.body, "data: 1\n\ndata: 2\n\n");
    EXPECT_TRUE(early) << "the first event reached the client only at the end";
}

INSTANTIATE_TEST_SUITE_P(Protocols, ProtoTest, ::testing::Values(Proto::Http1, Proto::H2Prior, Proto::H2Upgrade),
                         [](const auto& info) {
                             switch (info.param) {
                             case Proto::Http1: return std::string("Http1");
                             case Proto::H2Prior: return std::string("H2PriorKnowledge");
                             default: return std::string("H2Upgrade");
                             }
                         });

TEST_F(HttpServerTest, CleartextH2OnlyWhenEnabled) {
    Start(routes, false);
    auto up = fetch(Url("/small"), Fetch{.proto = Proto::H2Upgrade});
    EXPECT_EQ(up.code, CURLE_OK);
    EXPECT_EQ(up.version, CURL_HTTP_VERSION_1_1);
    EXPECT_EQ(up.body, "hello");
    auto prior = fetch(Url("/small"), Fetch{.proto = Proto::H2Prior});
    EXPECT_NE(prior.code, CURLE_OK);
}

TEST_F(HttpServerTest, BlockedRequestDoesNotHoldUpOthers) {
    std::mutex mu;
    Gate* release = nullptr;
    Start(
        [&](Request& r, ResponseWriter& w) {
            if (r.path == "/block") {
                std::unique_lock lk(mu);
                Gate* g = release;
                lk.unlock();
                g->Wait();
            }
            w.Write(r.path);
        },
        true);
    for (Proto p : {Proto::Http1, Proto::H2Prior}) {
        Gate gate;
        {
            std::lock_guard lk(mu);
            release = &gate;
        }
        auto blocked = std::async(std::launch::async, [&] { return fetch(Url("/block"), Fetch{.proto = p}); });
        auto t0 = std::chrono::steady_clock::now();
        auto quick = fetch(Url("/quick"), Fetch{.proto = p});
        EXPECT_EQ(quick.body, "/quick");
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
        EXPECT_EQ(blocked.wait_for(0s), std::future_status::timeout);
        gate.Open();
        EXPECT_EQ(blocked.get().body, "/block");
    }
}

// Two streams on one HTTP/2 connection: the blocked one must not stall the other.
TEST_F(HttpServerTest, H2StreamsRunConcurrently) {
    Gate entered, release;
    Start(
        [&](Request& r, ResponseWriter& w) {
            if (r.path == "/block") {
                entered.Open();
                release.Wait();
            }
            w.Write(r.path);
        },
        true);
    CURLM* m = curl_multi_init();
    curl_multi_setopt(m, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    std::string bodies[2];
    CURL* easy[2];
    const char* paths[2] = {"/block", "/quick"};
    for (int i = 0; i < 2; ++i) {
        easy[i] = curl_easy_init();
        std::string url = Url(paths[i]);
        curl_easy_setopt(easy[i], CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy[i], CURLOPT_PROXY, "");
        // Upgrade rather than prior knowledge: this libcurl cannot reuse a
        // prior-knowledge connection for a second stream.
        curl_easy_setopt(easy[i], CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2_0);
        curl_easy_setopt(easy[i], CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(easy[i], CURLOPT_WRITEDATA, &bodies[i]);
        curl_easy_setopt(easy[i], CURLOPT_WRITEFUNCTION, +[](char* b, size_t s, size_t n, void* p) -> size_t {
            static_cast<std::string*>(p)->append(b, s * n);
            return s * n;
        });
    }
    // The second request joins once the first one is in its handler.
    curl_multi_add_handle(m, easy[0]);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    bool added = false, quick_done = false, released = false;
    int running = 1;
    while (running > 0 && std::chrono::steady_clock::now() < deadline) {
        curl_multi_perform(m, &running);
        int left;
        while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy[1]) {
                EXPECT_EQ(msg->data.result, CURLE_OK) << curl_easy_strerror(msg->data.result);
                quick_done = true;
            }
        }
        if (!added && entered.Wait(0ms)) {
            curl_multi_add_handle(m, easy[1]);
            added = true;
            running = 2;
        }
        if (quick_done && !released) {
            EXPECT_TRUE(bodies[0].empty());
            release.Open();
            released = true;
        }
        curl_multi_poll(m, nullptr, 0, 20, nullptr);
    }
    release.Open();
    long conns = -1;
    curl_easy_getinfo(easy[1], CURLINFO_NUM_CONNECTS, &conns);
    EXPECT_TRUE(quick_done);
    EXPECT_EQ(bodies[1], "/quick");
    EXPECT_EQ(bodies[0], "/block");
    EXPECT_EQ(conns, 0) << "the second request should have shared the first one's connection";
    for (auto* e : easy) {
        curl_multi_remove_handle(m, e);
        curl_easy_cleanup(e);
    }
    curl_multi_cleanup(m);
}

// A handler that throws leaves its answer unfinished: the stream is reset,
// before or after the head went out, and the server serves on.
TEST_F(HttpServerTest, H2HandlerThatThrowsResetsItsStream) {
    Start(
        [](Request& r, ResponseWriter& w) {
            if (r.path == "/late") {
                w.Write(std::string(10000, 'x'));  // more than is held back: the head is out
                w.Flush();
            }
            if (r.path != "/fine") throw std::runtime_error("handler failed");
            w.Write("fine");
        },
        true);
    for (std::string path : {"/early", "/late"}) {
        auto r = fetch(Url(path), Fetch{.proto = Proto::H2Prior});
        EXPECT_EQ(r.code, CURLE_HTTP2_STREAM) << path << ": " << curl_easy_strerror(r.code);
    }
    EXPECT_EQ(fetch(Url("/fine"), Fetch{.proto = Proto::H2Prior}).body, "fine");
}

// Many streams on one HTTP/2 connection whose handlers wait: they wait side
// by side, each in its coroutine, and the server starts no thread for them.
TEST_F(HttpServerTest, H2StreamsWaitWithoutThreads) {
    constexpr int kStreams = 40;
    std::atomic<int> entered{0};
    std::atomic<bool> all_in{false};
    std::atomic<int> alone{0};  // handlers that gave up waiting for the others
    Start(
        [&](Request& r, ResponseWriter& w) {
            if (r.path == "/warm") return;
            ++entered;
            // Each waits until every stream is in its handler: only streams
            // served side by side get there.
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (!all_in && std::chrono::steady_clock::now() < until) fiber::Sleep(5ms);
            if (!all_in) ++alone;
            fiber::Sleep(100ms);
            w.Write(r.path);
        },
        true);
    // A first request runs the loops and the session's start before counting.
    EXPECT_EQ(fetch(Url("/warm"), Fetch{.proto = Proto::H2Prior}).code, CURLE_OK);
    const int before = threadCount();

    CURLM* m = curl_multi_init();
    curl_multi_setopt(m, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    std::vector<std::string> bodies(kStreams);
    std::vector<CURL*> easy(kStreams);
    for (int i = 0; i < kStreams; ++i) {
        easy[i] = curl_easy_init();
        std::string url = Url("/s" + std::to_string(i));
        curl_easy_setopt(easy[i], CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy[i], CURLOPT_PROXY, "");
        // Upgrade: this libcurl multiplexes only on a connection it upgraded.
        curl_easy_setopt(easy[i], CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2_0);
        curl_easy_setopt(easy[i], CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(easy[i], CURLOPT_WRITEDATA, &bodies[i]);
        curl_easy_setopt(easy[i], CURLOPT_WRITEFUNCTION, +[](char* b, size_t sz, size_t n, void* p) -> size_t {
            static_cast<std::string*>(p)->append(b, sz * n);
            return sz * n;
        });
    }
    // The rest join once the first one holds the connection.
    curl_multi_add_handle(m, easy[0]);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool added = false;
    int peak = 0;
    int running = 1;
    while (running > 0 && std::chrono::steady_clock::now() < deadline) {
        curl_multi_perform(m, &running);
        if (!added && entered > 0) {
            for (int i = 1; i < kStreams; ++i) curl_multi_add_handle(m, easy[i]);
            added = true;
            running = kStreams;
        }
        if (entered == kStreams && !all_in) {
            peak = threadCount();
            all_in = true;
        }
        curl_multi_poll(m, nullptr, 0, 10, nullptr);
    }
    all_in = true;
    EXPECT_EQ(alone, 0) << "the streams were not all in their handlers at once";
    EXPECT_LE(peak, before + 2) << "threads before: " << before;
    for (int i = 0; i < kStreams; ++i) {
        EXPECT_EQ(bodies[i], "/s" + std::to_string(i));
        long conns = -1;
        curl_easy_getinfo(easy[i], CURLINFO_NUM_CONNECTS, &conns);
        if (i > 0) EXPECT_EQ(conns, 0) << "stream " << i << " had a connection of its own";
        curl_multi_remove_handle(m, easy[i]);
        curl_easy_cleanup(easy[i]);
    }
    curl_multi_cleanup(m);
}

// A stop with a request in progress, on each protocol.
class StopTest : public HttpServerTest, public ::testing::WithParamInterface<Proto> {
protected:
    void SetUp() override {
        Start(
            [this](Request&, ResponseWriter& w) {
                entered_.Open();
                release_.Wait();
                w.Write("finished");
                left_.Open();
            },
            true);
    }
    void TearDown() override {
        release_.Open();
        // A handler that was cut off still runs; it uses the gates.
        if (entered_.Wait(0ms)) left_.Wait();
        HttpServerTest::TearDown();
    }
    std::future<Reply> Begin() {
        auto reply = std::async(std::launch::async, [this] { return fetch(Url("/slow"), Fetch{.proto = GetParam()}); });
        EXPECT_TRUE(entered_.Wait());
        return reply;
    }
    Gate entered_, release_, left_;
};

TEST_P(StopTest, GracefulStopWaitsForActiveRequest) {
    auto reply = Begin();
    auto stop = std::async(std::launch::async, [&] { return server_->Shutdown(std::chrono::steady_clock::now() + 10s); });
    EXPECT_EQ(stop.wait_for(300ms), std::future_status::timeout) << "stop did not wait for the request";
    EXPECT_NE(fetch(Url("/new"), {}).code, CURLE_OK) << "a new connection was accepted during the stop";
    release_.Open();
    EXPECT_FALSE(stop.get());
    auto r = reply.get();
    EXPECT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.body, "finished");
    serve_.join();
    EXPECT_FALSE(serve_err_);
}

TEST_P(StopTest, DeadlineCutsOffActiveRequest) {
    auto reply = Begin();
    auto t0 = std::chrono::steady_clock::now();
    auto err = server_->Shutdown(t0 + 100ms);
    EXPECT_TRUE(err.Is(DeadlineExceededError));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
    server_->Close();
    auto r = reply.get();
    EXPECT_NE(r.code, CURLE_OK);
    EXPECT_EQ(r.body, "");
}

INSTANTIATE_TEST_SUITE_P(Protocols, StopTest, ::testing::Values(Proto::Http1, Proto::H2Prior),
                         [](const auto& info) { return std::string(info.param == Proto::Http1 ? "Http1" : "H2"); });

// A stop may reach a session whose loop has already ended with it: what the
// stop asks of the session then never runs, and must not keep the session,
// the server and the loop alive.
TEST(H2Session, StopRequestsToAnEndedLoopKeepNothingAlive) {
    auto impl = std::make_shared<Server::Impl>([](Request&, ResponseWriter&) {}, true);
    auto& loop = *impl->loops.front();  // never run: as if it had ended
    auto session = std::make_shared<detail::H2Conn>(impl, boost::asio::make_strand(loop), tcp::socket(loop), "",
                                                   "", [] {});
    session->BeginStop();
    session->CloseIfIdle();
    session->ForceClose();
    std::weak_ptr<Server::Impl> server = impl;
    std::weak_ptr<detail::H2Conn> left = session;
    session.reset();
    impl.reset();
    EXPECT_TRUE(left.expired());
    EXPECT_TRUE(server.expired());
}

TEST_F(HttpServerTest, IdleKeepAliveConnectionsDoNotDelayStop) {
    Start(routes, true);
    namespace asio = boost::asio;
    asio::io_context ioc;
    asio::ip::tcp::socket sock(ioc);
    sock.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server_->port())});
    std::string req = "GET /small HTTP/1.1\r\nHost: x\r\n\r\n";
    asio::write(sock, asio::buffer(req));
    std::string got;
    char buf[1024];
    while (got.find("hello") == std::string::npos) got.append(buf, sock.read_some(asio::buffer(buf)));
    // A second connection that never sent anything counts as idle too.
    asio::ip::tcp::socket silent(ioc);
    silent.connect(sock.remote_endpoint());
    std::this_thread::sleep_for(50ms);

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(server_->Shutdown(t0 + 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    boost::system::error_code ec;
    sock.read_some(asio::buffer(buf), ec);
    EXPECT_TRUE(ec) << "the idle connection was left open";
}

}  // namespace
}  // namespace httpserver

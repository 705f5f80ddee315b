#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <tuple>

#include "common/env.hpp"
#include "common/httpserver/server.hpp"
#include "common/httpserver/signals.hpp"
#include "common/logging.hpp"

namespace httpserver {

bool OnGcr() {
    return !env::Get("K_SERVICE").empty() && !env::Get("K_REVISION").empty() &&
           !env::Get("K_CONFIGURATION").empty();
}

namespace {

// Safe defaults that no honest client comes near: a request head takes
// milliseconds, and one agent holds a handful of connections.
constexpr int64_t kDefaultHeaderTimeoutSec = 10;
constexpr int64_t kDefaultMaxConns = 50000;
// Request heads as reverse proxies bound them; HTTP/2 stream resets as a
// client that cancels now and then never comes near.
constexpr int64_t kDefaultMaxHeaderBytes = 64 * 1024;
constexpr int64_t kDefaultMaxHeaderFields = 100;
constexpr int64_t kDefaultH2ResetBurst = 100;
constexpr int64_t kDefaultH2ResetRate = 10;
// A client that stops sending its body, or stops reading its answer, for
// this long is not coming back soon.
constexpr int64_t kDefaultBodyTimeoutSec = 30;
constexpr int64_t kDefaultWriteTimeoutSec = 30;
// Sixteen bodies of the MCP endpoint's largest size at once.
constexpr int64_t kDefaultBodyMemoryBytes = int64_t{64} << 20;

struct Settings {
    int64_t port = 8080;
    int64_t shutdown_timeout_sec = 5;
    int64_t header_timeout_sec = kDefaultHeaderTimeoutSec;
    int64_t max_conns = kDefaultMaxConns;
    int64_t max_header_bytes = kDefaultMaxHeaderBytes;
    int64_t max_header_fields = kDefaultMaxHeaderFields;
    int64_t h2_reset_burst = kDefaultH2ResetBurst;
    int64_t h2_reset_rate = kDefaultH2ResetRate;
    int64_t body_timeout_sec = kDefaultBodyTimeoutSec;
    int64_t write_timeout_sec = kDefaultWriteTimeoutSec;
    int64_t body_memory_bytes = kDefaultBodyMemoryBytes;
};

// readDecimal reads a decimal setting into |out|.
common::Error readDecimal(const char* name, int64_t def, int64_t& out) {
    auto v = env::GetInt64Env(name, def);
    if (v.err) return common::WrapErrorf(v.err, "環境変数{}の値が不正です: {}", name, v.err.message());
    out = v.value;
    return {};
}

common::Result<Settings> getEnvs() {
    Settings s;
    auto port = env::LookupIntEnv("PORT", 8080);
    if (!port.found) return common::Error::New("環境変数PORTが指定されていません。");
    if (port.err) return common::WrapErrorf(port.err, "環境変数PORTの値が不正です: {}", port.err.message());
    s.port = port.value;
    auto timeout = env::GetInt64Env("SHUTDOWN_TIMEOUT_SEC", 5);
    if (timeout.err)
        return common::WrapErrorf(timeout.err, "環境変数SHUTDOWN_TIMEOUT_SECの値が不正です: {}",
                                  timeout.err.message());
    s.shutdown_timeout_sec = timeout.value;
    auto header = env::GetInt64Env("HTTP_SERVER_HEADER_TIMEOUT_SEC", kDefaultHeaderTimeoutSec);
    if (header.err)
        return common::WrapErrorf(header.err, "環境変数HTTP_SERVER_HEADER_TIMEOUT_SECの値が不正です: {}",
                                  header.err.message());
    s.header_timeout_sec = header.value;
    auto conns = env::GetInt64Env("HTTP_SERVER_MAX_CONNS", kDefaultMaxConns);
    if (conns.err)
        return common::WrapErrorf(conns.err, "環境変数HTTP_SERVER_MAX_CONNSの値が不正です: {}", conns.err.message());
    s.max_conns = conns.value;
    for (auto [name, def, out] : {std::tuple{"HTTP_SERVER_MAX_HEADER_BYTES", kDefaultMaxHeaderBytes, &s.max_header_bytes},
                                  std::tuple{"HTTP_SERVER_MAX_HEADER_FIELDS", kDefaultMaxHeaderFields, &s.max_header_fields},
                                  std::tuple{"HTTP_SERVER_H2_RESET_BURST", kDefaultH2ResetBurst, &s.h2_reset_burst},
                                  std::tuple{"HTTP_SERVER_H2_RESET_RATE", kDefaultH2ResetRate, &s.h2_reset_rate},
                                  std::tuple{"HTTP_SERVER_BODY_TIMEOUT_SEC", kDefaultBodyTimeoutSec, &s.body_timeout_sec},
                                  std::tuple{"HTTP_SERVER_WRITE_TIMEOUT_SEC", kDefaultWriteTimeoutSec, &s.write_timeout_sec},
                                  std::tuple{"HTTP_SERVER_BODY_MEMORY_BYTES", kDefaultBodyMemoryBytes, &s.body_memory_bytes}})
        if (auto err = readDecimal(name, def, *out)) return err;
    return s;
}

std::chrono::steady_clock::time_point deadlineAfter(int64_t seconds) {
    // Far enough to never arrive, near enough not to overflow the clock.
    constexpr int64_t kMax = int64_t{100} * 365 * 24 * 3600;
    if (seconds > kMax) seconds = kMax;
    auto now = std::chrono::steady_clock::now();
    return seconds <= 0 ? now : now + std::chrono::seconds(seconds);
}

}  // namespace

common::Error Run(SetupFunc setup, RouteFunc route, CloseFunc close) {
    auto settings = getEnvs();
    if (!settings) {
        logging::Error->Log(settings.error());
        return settings.error();
    }
    // The listener thread and the stopping thread may both reach close.
    std::once_flag closed;
    auto closeOnce = [&] { std::call_once(closed, [&] { close(); }); };

    if (auto err = setup()) {
        logging::Error->Log(err);
        closeOnce();
        return err;
    }

    Mux router;
    Handler handler = route(router);
    Server server(std::move(handler), OnGcr());
    {
        // 0 or less: no limit. The time limit is capped far out so that it cannot overflow the clock.
        Server::Limits limits;
        constexpr int64_t kMaxSec = int64_t{100} * 365 * 24 * 3600;
        if (settings->header_timeout_sec > 0)
            limits.header_timeout = std::chrono::seconds(std::min(settings->header_timeout_sec, kMaxSec));
        if (settings->max_conns > 0) limits.max_conns = static_cast<size_t>(settings->max_conns);
        auto count = [](int64_t v) { return v > 0 ? static_cast<uint64_t>(v) : 0; };
        limits.max_header_bytes = count(settings->max_header_bytes);
        limits.max_header_fields = count(settings->max_header_fields);
        limits.h2_reset_burst = count(settings->h2_reset_burst);
        limits.h2_reset_rate = count(settings->h2_reset_rate);
        if (settings->body_timeout_sec > 0)
            limits.body_timeout = std::chrono::seconds(std::min(settings->body_timeout_sec, kMaxSec));
        if (settings->write_timeout_sec > 0)
            limits.write_timeout = std::chrono::seconds(std::min(settings->write_timeout_sec, kMaxSec));
        if (settings->body_memory_bytes > 0) limits.body_memory = static_cast<size_t>(settings->body_memory_bytes);
        server.SetLimits(limits);
    }
    const int64_t port = settings->port;
    const std::string addr = ":" + std::to_string(port);

    detail::WatchStopSignals();
    std::thread listener([&] {
        logging::Info->Logf("HTTPサーバーを開始します: (Address=%s)", addr);
        common::Error err = server.Listen(port);
        if (!err) err = server.Serve();
        if (err) {
            closeOnce();
            logging::Error->Logf("HTTPサーバーが待機中に異常終了しました: %v", err);
            std::fflush(nullptr);
            std::_Exit(1);
        }
    });

    detail::WaitStopSignal();
    logging::Info->Log("HTTPサーバーを終了します...");
    common::Error err = server.Shutdown(deadlineAfter(settings->shutdown_timeout_sec));
    if (!err) {
        logging::Info->Log("HTTPサーバーを正常に終了しました。");
        listener.join();
        closeOnce();
        return {};
    }
    server.Close();
    if (err.Is(DeadlineExceededError))
        logging::Error->Logf("HTTPサーバーを待機時間切れで終了しました。");
    else
        logging::Error->Logf("HTTPサーバーの終了時にエラーが発生しました: %+v", err);
    listener.join();
    closeOnce();
    return err;
}

}  // namespace httpserver

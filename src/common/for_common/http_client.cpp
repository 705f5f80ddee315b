// Set-up of the backend client from the environment, and the retry routine
// every backend request goes through. One attempt of a request (libcurl and
// the event loops) is in http_loop.cpp, the request bodies and cancellation
// signal in http_body.cpp, the redirect rules in http_redirect.cpp.
#include "common/for_common/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/env.hpp"
#include "common/fiber.hpp"
#include "common/for_common/http_loop.hpp"

namespace for_common {

using detail::attempt;
using detail::AttemptResult;
using detail::Client;
using detail::Settings;

namespace {

bool retryable(int status) {
    switch (status) {
        case 408: case 429: case 500: case 502: case 503: case 504: return true;
        default: return false;
    }
}

// rewindBody prepares the request body for a resend: a fresh copy when the
// body can give one, otherwise whatever it still holds, kept in memory.
common::Error rewindBody(ClientRequest& req) {
    if (!req.body) return {};
    if (req.body->Replayable()) return req.body->Rewind();
    std::string rest;
    char buf[64 * 1024];
    for (;;) {
        const size_t n = req.body->Read(buf, sizeof buf);
        if (n == 0) break;
        rest.append(buf, n);
    }
    if (auto e = req.body->error()) return e;
    req.body = StringBody(std::move(rest));
    req.headers.Del("Content-Length");
    return {};
}

}  // namespace

struct HttpClient::Impl {
    explicit Impl(Settings s) : client(std::move(s)) {}
    Client client;
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Calls in flight hold the client, so none is running here; the plain
// threads' loop, if any, ends with it.
HttpClient::~HttpClient() = default;

common::Result<HttpClientSettings> LoadHttpClientSettings() {
    HttpClientSettings set;
    // Certificates are always verified: the process drops this setting before
    // the client is built, and it is still read so that a malformed value fails setup.
    auto ignore_tls = env::GetBoolEnv("IGNORE_BACKEND_TLS_ERROR", false);
    if (ignore_tls.err) return ignore_tls.err;
    auto timeout = env::GetIntEnv("HTTP_CLIENT_TIMEOUT_SEC", set.timeoutSec);
    if (timeout.err) return timeout.err;
    // Deployments that serve many agents at once keep more connections warm.
    auto max_idle = env::GetIntEnv("HTTP_CLIENT_MAX_IDLE_CONNS_PER_HOST", set.maxIdle);
    if (max_idle.err) return max_idle.err;
    // An answer is held in memory whole: a backend (or what poses as one) must not fill it.
    auto max_response = env::GetInt64Env("HTTP_CLIENT_MAX_RESPONSE_BYTES", set.maxResponse);
    if (max_response.err) return max_response.err;
    set.timeoutSec = timeout.value;
    set.maxIdle = max_idle.value;
    set.maxResponse = max_response.value;
    // The usual convention of TLS clients: either one replaces the system's roots.
    env::Lookup("SSL_CERT_FILE", &set.caFile);
    env::Lookup("SSL_CERT_DIR", &set.caDir);
    return set;
}

common::Result<HttpClientPtr> NewHttpClient(const HttpClientSettings& settings) {
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK) return common::Errorf("HTTP client: {}", curl_easy_strerror(init));
    Settings set;
    set.timeout_sec = std::max<int64_t>(settings.timeoutSec, 0);
    set.max_idle = std::max<int64_t>(settings.maxIdle, 0);
    set.max_response = std::max<int64_t>(settings.maxResponse, 0);
    set.ca_file = settings.caFile;
    set.ca_dir = settings.caDir;
    auto impl = std::make_unique<HttpClient::Impl>(std::move(set));
    if (!impl->client.share()) return common::Error::New("HTTP client: cannot create the shared caches");
    return std::make_shared<HttpClient>(std::move(impl));
}

common::Result<HttpClientPtr> SetupHttpClient() {
    auto settings = LoadHttpClientSettings();
    if (!settings) return settings.error();
    return NewHttpClient(*settings);
}

void CloseHttpClient(HttpClientPtr& client) {
    if (!client) return;
    client->Close();
    client.reset();
}

void HttpClient::Close() {
    if (closed_.exchange(true)) return;
    // Every loop closes its kept connections (at once when it has no
    // transfer running); requests still in flight finish.
    detail::dropIdleOnEveryLoop();
}

common::Result<ClientResponse> HttpClient::SendHttp(ClientRequest& req, int retryMax, ResponseSink* sink) const {
    if (closed_.load(std::memory_order_acquire)) return common::Error::New("backend HTTP client is closed");
    Client& client = impl_->client;
    if (req.cancel && req.cancel->cancelled()) return ContextCanceledError;

    for (int i = 0;; ++i) {
        auto wanted = [&](int status) {
            return i >= retryMax || (status >= 200 && status <= 299) || !retryable(status);
        };
        AttemptResult r = attempt(client, req, sink, wanted);
        if (r.err) return r.err;
        if (r.delivered) return std::move(r.resp);
        // The answer was drained as it arrived; prepare the body and wait.
        if (auto e = rewindBody(req)) return e;
        const int64_t wait_sec = i >= 6 ? 60 : std::min<int64_t>(int64_t{1} << i, 60);
        const auto wait = std::chrono::seconds(wait_sec);
        if (req.cancel) {
            if (!req.cancel->WaitFor(wait)) return ContextCanceledError;
        } else {
            fiber::Sleep(wait);
        }
        if (req.cancel && req.cancel->cancelled()) return ContextCanceledError;
    }
}

}  // namespace for_common

// The backend HTTP client (libcurl underneath, hidden here), its request and
// answer types, and the retry routine every backend request goes through.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/headers.hpp"

namespace for_common {

// BodySource is a request body that the client pulls as it sends.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Read fills up to |n| bytes; 0 means the end (or a failure, see error()).
    virtual size_t Read(char* buf, size_t n) = 0;
    // error is set when Read stopped because of a failure.
    virtual common::Error error() const { return {}; }
    // Rewind makes the body yield its bytes again from the start for the next
    // attempt. Sources that cannot do that return an error.
    virtual common::Error Rewind() = 0;
    // Replayable reports whether Rewind can give a fresh copy. Bodies that are
    // not replayable (streams) are resent with whatever they still hold,
    // collected into memory.
    virtual bool Replayable() const { return false; }
    // Size is the length when known in advance; unknown lengths go chunked.
    virtual std::optional<uint64_t> Size() const = 0;
};

// StringBody is a replayable in-memory body: every attempt sends the same
// bytes with the same length.
std::shared_ptr<BodySource> StringBody(std::string data);

// FileBody streams an open file from its start; rewinding seeks back to 0.
std::shared_ptr<BodySource> FileBody(std::string path);

// FileBody over an open file (read and write) takes it over and closes it when
// done; it is sent from its start. |label| names it in error texts.
std::shared_ptr<BodySource> FileBody(std::FILE* file, std::string label);

// CancelSignal is the cancellation signal of a request. It may fire from any
// thread; a transfer in flight and the retry routine's waits end at once.
class CancelSignal {
public:
    void Cancel();
    bool cancelled() const;
    // WaitFor sleeps up to |d|; returns false when cancelled first.
    bool WaitFor(std::chrono::milliseconds d);
    // OnCancel has |fn| run once when the signal fires, on the thread that
    // fires it (at once, here, when it has already fired). Forget takes it
    // back; one that is running meanwhile may still finish, so |fn| holds
    // what it uses.
    uint64_t OnCancel(std::function<void()> fn);
    void Forget(uint64_t id);

private:
    mutable std::mutex mu_;
    bool cancelled_ = false;
    uint64_t next_id_ = 0;
    std::vector<std::pair<uint64_t, std::function<void()>>> callbacks_;
};

// The error value a cancelled wait returns ("context canceled").
extern const common::Error ContextCanceledError;

struct ClientRequest {
    std::string method = "GET";
    std::string url;
    common::Headers headers;
    std::shared_ptr<BodySource> body;        // null: no body, length 0
    std::shared_ptr<CancelSignal> cancel;    // null: never fires
};

struct ClientResponse {
    int status = 0;
    std::string status_text;   // code and reason phrase, e.g. "500 Internal Server Error"
    common::Headers headers;
    std::string body;          // the whole body when no sink was given
    common::Error body_error;  // set when reading the body failed (e.g. the time limit)
};

// ResponseSink receives the final answer as it streams in, instead of the
// body being buffered. Answers that are drained for a resend never reach it.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    virtual void OnHead(int status, const std::string& status_text, const common::Headers& headers) = 0;
    // OnData returns false to stop the transfer (the caller went away).
    virtual bool OnData(const char* data, size_t n) = 0;
};

class HttpClient;
using HttpClientPtr = std::shared_ptr<HttpClient>;

// HttpClientSettings is the backend client's configuration.
struct HttpClientSettings {
    int64_t timeoutSec = 2;                  // per attempt; 0 or less: none
    int64_t maxIdle = 2;                     // idle connections each event loop keeps; 0 or less: none
    int64_t maxResponse = int64_t{32} << 20; // bytes of a buffered answer; 0 or less: no limit
    std::string caFile, caDir;               // either replaces the system's trusted roots
};

// LoadHttpClientSettings reads HTTP_CLIENT_TIMEOUT_SEC,
// HTTP_CLIENT_MAX_IDLE_CONNS_PER_HOST, HTTP_CLIENT_MAX_RESPONSE_BYTES,
// SSL_CERT_FILE / SSL_CERT_DIR and IGNORE_BACKEND_TLS_ERROR (certificates
// are verified whatever it says; a malformed value still fails), with the
// defaults above; a malformed value's parse error is returned unchanged.
common::Result<HttpClientSettings> LoadHttpClientSettings();

// NewHttpClient makes a client with |settings|.
common::Result<HttpClientPtr> NewHttpClient(const HttpClientSettings& settings);

// SetupHttpClient makes the backend client from the environment
// (LoadHttpClientSettings). The process makes one at start and hands it to
// whatever sends to the backend.
common::Result<HttpClientPtr> SetupHttpClient();

// CloseHttpClient closes the client, so that every event loop drops the
// connections it keeps (at once when it has no transfer running), and drops
// |client|. Calls in flight finish; later ones are refused.
void CloseHttpClient(HttpClientPtr& client);

// HttpClient is the backend client (libcurl underneath, hidden here) and the
// retry routine every backend request goes through.
class HttpClient {
public:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // SendHttp sends |req| and resends it on 408, 429, 500, 502, 503 and 504
    // up to |retryMax| times with waits of 1, 2, 4 ... s (at most 60 s).
    // Transport failures are returned at once with no answer, and so is an
    // answer that is not HTTP. Redirects are followed to http and https URLs
    // only. With a |sink| the final answer's head and body go there and the
    // returned body stays empty; without one an answer over
    // HTTP_CLIENT_MAX_RESPONSE_BYTES ends the call with an error. A closed
    // client refuses with "backend HTTP client is closed".
    common::Result<ClientResponse> SendHttp(ClientRequest& req, int retryMax, ResponseSink* sink = nullptr) const;

    // Close refuses later calls and has the loops drop their kept connections.
    void Close();

private:
    std::unique_ptr<Impl> impl_;
    std::atomic<bool> closed_{false};
};

// CredentialsFollowRedirect reports whether Authorization (and Cookie) of a
// request to |firstUrl| may go along to |nextUrl|, a redirect target: only to
// the same host or its sub-domains, and never from https down to http.
bool CredentialsFollowRedirect(const std::string& firstUrl, const std::string& nextUrl);

}  // namespace for_common

// Internal to the backend client: only its http_*.cpp files in this folder
// include it. What set-up and the retry routine (http_client.cpp) need of the
// transfer code in http_loop.cpp. LoopMulti itself stays inside that file:
// its layout depends on NORVAK_CURL_OPENSSL, which the build defines for
// that file alone.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "common/for_common/http_client.hpp"

namespace for_common::detail {

// Settings is the client as set up from the environment.
struct Settings {
    int64_t timeout_sec = 0;        // per attempt; 0: none
    int64_t max_idle = 0;           // idle connections each loop keeps; 0: none
    int64_t max_response = 0;       // bytes of a buffered answer; 0: no limit
    std::string ca_file, ca_dir;    // SSL_CERT_FILE / SSL_CERT_DIR; empty: the system's roots
};

class LoopMulti;
class OwnLoop;

// Client is the set-up client: its settings, its DNS and TLS session cache
// and the loop for plain threads.
class Client {
public:
    explicit Client(Settings s);
    ~Client();
    const Settings& settings() const { return settings_; }

    // share is the DNS and TLS session cache of every transfer of this
    // client, whichever loop drives it: a session agreed on one loop resumes
    // on a connection of another. A session is the client's own: one agreed
    // under other trusted roots is never resumed, as a resumed session skips
    // the certificate check. Null if it could not be made.
    CURLSH* share() const { return share_.get(); }

    // loop is the multi handle that drives the caller's transfers: its
    // coroutine's loop, or the client's own loop on a plain thread.
    LoopMulti& loop();

private:
    const Settings settings_;
    std::mutex share_locks_[CURL_LOCK_DATA_LAST];  // one per kind of data the share holds
    std::unique_ptr<CURLSH, void (*)(CURLSH*)> share_;  // outlives own_, whose transfers use it
    std::mutex mu_;
    std::unique_ptr<OwnLoop> own_;
};

struct AttemptResult {
    common::Error err;  // transport failure: no answer
    ClientResponse resp;
    bool delivered = false;  // the answer is the caller's (not drained)
};

// attempt sends |req| once, following redirects, within one time limit.
// |wanted| says, from the status, whether the answer goes to the caller or is drained.
AttemptResult attempt(Client& client, ClientRequest& req, ResponseSink* sink, const std::function<bool(int)>& wanted);

// SharedTlsContextsGiven counts the new TLS connections that took their
// loop's OpenSSL context instead of making one; 0 where libcurl does not use OpenSSL.
uint64_t SharedTlsContextsGiven();

// dropIdleOnEveryLoop has every loop that has a multi handle drop the
// connections it keeps, for HttpClient::Close.
void dropIdleOnEveryLoop();

}  // namespace for_common::detail

// Test helper: runs the stand-in backend (tests/standin/backend.py) on a free
// port, scripts its answers and reads back what it received.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace standin {

// Answer is one scripted backend answer (see the script's docstring).
struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double delay = 0;       // seconds before the head
    double body_delay = 0;  // seconds between the two halves of the body
    bool gzip = false;
    bool chunked = false;
    bool drop = false;      // close the connection without answering
    size_t body_size = 0;   // when set, the body is this many bytes of "x" instead
};

// Recorded is one request as the stand-in received it.
struct Recorded {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in received order
    std::string body;
    uint64_t body_len = 0;
    int peer_port = 0;  // the same port on two requests means one reused connection
    bool tls_resumed = false;  // over TLS: the connection resumed an earlier session

    // Header returns every value of |name| (case-insensitive), in order.
    std::vector<std::string> Header(const std::string& name) const;
};

class Backend {
public:
    // Start launches the stand-in; an empty pointer and a gtest failure when it cannot.
    // With NORVAK_TEST_STANDIN_PORT (NORVAK_TEST_STANDIN_TLS_PORT for one with
    // --tls-cert) set, it uses the stand-in already running there instead.
    static std::unique_ptr<Backend> Start(const std::vector<std::string>& extraArgs = {});
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    int port() const { return port_; }
    // url is the base URL, "http://127.0.0.1:<port>" ("https://" for one
    // started with --tls-cert).
    std::string url() const;

    void Script(const std::string& path, const std::vector<Answer>& answers);
    std::vector<Recorded> Requests(const std::string& path = "");
    void Reset();
    // OpenConnections counts the client connections open now, the one that
    // asks included.
    int OpenConnections();

private:
    Backend(pid_t pid, int port, bool tls) : pid_(pid), port_(port), tls_(tls) {}
    pid_t pid_;
    int port_;
    int life_ = -1;  // write end of the stand-in's standard input
    bool tls_;
};

// ScriptPath is the stand-in script's location in the source tree.
std::string ScriptPath();

// UnderWine tells whether this Windows program runs under wine, which lacks
// some of what the tests check (for one, its TLS verifies no certificate).
bool UnderWine();

}  // namespace standin

#include "standin.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <strings.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "common/env.hpp"

namespace standin {
namespace {

// libcurl may deliver a body in several pieces, hence the append; returning anything but the full
// byte count would abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* userp) {
    static_cast<std::string*>(userp)->append(data, size * n);
    return size * n;
}

// control talks to the stand-in's control endpoints with a plain libcurl
// handle, independent of the client under test. A TLS stand-in's certificate
// is the test's own, made to be refused or accepted by the client under
// test; this handle does not judge it.
nlohmann::json control(int port, bool tls, const std::string& method, const std::string& path,
                       const std::string& body = "") {
    // Each call opens its own handle and cleans it up, so no control connection lingers to be
    // counted by a later OpenConnections.
    CURL* h = curl_easy_init();
    std::string out;
    const std::string url =
        std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/__standin/" + path;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (tls) {
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    // Keeps proxy settings in the environment from diverting these loopback requests.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
    if (method == "POST") {
        // libcurl does not copy these bytes, so body must stay alive until curl_easy_perform
        // returns. Any method other than "POST" leaves the handle at its default, GET.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    // EXPECT does not stop the test, so execution goes on to the return. When no answer came,
    // status is still 0 and both checks fail.
    EXPECT_EQ(rc, CURLE_OK) << "stand-in control " << path;
    EXPECT_EQ(status, 200) << "stand-in control " << path << ": " << out;
    // With exceptions off, unreadable text yields a discarded value, which is not an array;
    // Requests relies on this to return an empty list.
    return nlohmann::json::parse(out, nullptr, false);
}

// externalPort is the port of a stand-in that runs outside this process,
// named by |var|, or 0. The Windows tests run under wine, which cannot hand
// a started host program's output back: their runner starts the stand-ins.
int externalPort(const char* var) {
    std::string v;
    if (!env::Lookup(var, &v)) return 0;
    // Text that is not a number gives 0, the same as an unset variable.
    return std::atoi(v.c_str());
}

}  // namespace

std::string ScriptPath() { return NORVAK_STANDIN_SCRIPT; }

bool UnderWine() {
#ifdef _WIN32
    // ntdll is loaded in every Windows process, and wine's copy exports this extra function.
    // GetModuleHandleW adds no reference, so there is nothing to free.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

std::vector<std::string> Recorded::Header(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) out.push_back(v);
    return out;
}

std::unique_ptr<Backend> Backend::Start(const std::vector<std::string>& extraArgs) {
    // Only an element exactly equal to "--tls-cert" counts; "--tls-cert=file" would be taken as
    // plain HTTP.
    const bool tls = std::find(extraArgs.begin(), extraArgs.end(), "--tls-cert") != extraArgs.end();
    const char* var = tls ? "NORVAK_TEST_STANDIN_TLS_PORT" : "NORVAK_TEST_STANDIN_PORT";
    if (const int port = externalPort(var)) {
        std::unique_ptr<Backend> b(new Backend(0, port, tls));
        if (!tls) b->Reset();  // as fresh as a newly started one
        return b;
    }
#ifdef _WIN32
    ADD_FAILURE() << var << " must name the port of a running stand-in (scripts/windows-test.sh starts one)";
    return nullptr;
#else
    // fds: the port it reports; life: its standard input, whose only writer
    // is this process, so the stand-in ends with it even when a test crashes
    // (else it would hold ctest's output pipe until the test's time limit).
    int fds[2], life[2];
    // Close-on-exec keeps the original descriptors out of the child; only the copies made by dup2
    // survive. Otherwise the child would hold the write end of its own standard input and never
    // see it close.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return nullptr;
    }
    if (pipe2(life, O_CLOEXEC) != 0) {
        close(fds[0]);
        close(fds[1]);
        ADD_FAILURE() << "pipe";
        return nullptr;
    }
    std::vector<std::string> args = {"python3", ScriptPath(), "--port", "0", "--exit-with-stdin"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change until the spawn is done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, life[0], STDIN_FILENO);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "python3", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends. With fds[1] still open here, the read below would wait
    // forever if the child died before reporting a port.
    close(fds[1]);
    close(life[0]);
    if (rc != 0) {
        close(life[1]);
        close(fds[0]);
        ADD_FAILURE() << "cannot start python3";
        return nullptr;
    }
    FILE* out = fdopen(fds[0], "r");
    int port = 0;
    // Blocks until the child prints its port or closes its output; "40123\n" gives 40123. On
    // failure the child is killed and then waited for, so that no zombie remains.
    if (!out || fscanf(out, "%d", &port) != 1 || port <= 0) {
        if (out) fclose(out);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(life[1]);
        ADD_FAILURE() << "the stand-in did not report its port";
        return nullptr;
    }
    fclose(out);
    auto b = std::unique_ptr<Backend>(new Backend(pid, port, tls));
    // From here the object owns the write end, and the destructor closes it.
    b->life_ = life[1];
    return b;
#endif
}

Backend::~Backend() {
#ifndef _WIN32
    // The guard is essential: kill with process id 0 would signal this process's whole group, the
    // test itself included.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (life_ >= 0) close(life_);
#endif
}

std::string Backend::url() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }

void Backend::Script(const std::string& path, const std::vector<Answer>& answers) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& a : answers) {
        nlohmann::json j = {{"status", a.status}, {"body", a.body}};
        nlohmann::json hs = nlohmann::json::array();
        // Each header becomes a two-element array, not an object key, so order and repeated names
        // survive.
        for (const auto& [k, v] : a.headers) hs.push_back({k, v});
        j["headers"] = hs;
        if (a.delay > 0) j["delay"] = a.delay;
        if (a.body_delay > 0) j["body_delay"] = a.body_delay;
        if (a.gzip) j["gzip"] = true;
        if (a.chunked) j["chunked"] = true;
        if (a.drop) j["drop"] = true;
        if (a.body_size > 0) j["body_size"] = a.body_size;
        list.push_back(j);
    }
    control(port_, tls_, "POST", "script", nlohmann::json{{"path", path}, {"responses", list}}.dump());
}

// An empty path asks for the requests of all paths.
std::vector<Recorded> Backend::Requests(const std::string& path) {
    std::string query = "requests";
    if (!path.empty()) {
        // Escaping keeps the path a single query value: "/a?b=1" is sent as "%2Fa%3Fb%3D1".
        char* esc = curl_easy_escape(nullptr, path.c_str(), static_cast<int>(path.size()));
        query += "?path=" + std::string(esc);
        curl_free(esc);
    }
    std::vector<Recorded> out;
    const nlohmann::json doc = control(port_, tls_, "GET", query);
    if (!doc.is_array()) return out;
    for (const auto& r : doc) {
        Recorded rec;
        rec.method = r.value("method", "");
        rec.target = r.value("target", "");
        for (const auto& h : r["headers"]) rec.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
        rec.body_len = r.value("body_len", uint64_t{0});
        rec.peer_port = r.value("peer_port", 0);
        rec.tls_resumed = r.value("tls_resumed", false);
        // body_b64 keeps binary bodies exact.
        const std::string b64 = r.value("body_b64", "");
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        uint32_t acc = 0;
        int bits = 0;
        // Each character adds six bits, and a byte is taken whenever eight are ready. For "TWE=",
        // 19 and 22 make 12 bits, giving 77 ('M') with 4 left; 4 makes 10, giving 97 ('a'). The
        // "=" is skipped and the last 2 bits are dropped. Old bits shifted out of acc are already
        // used.
        for (char c : b64) {
            const size_t v = alphabet.find(c);
            if (v == std::string::npos) continue;
            acc = (acc << 6) | static_cast<uint32_t>(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                rec.body += static_cast<char>((acc >> bits) & 0xFF);
            }
        }
        out.push_back(std::move(rec));
    }
    return out;
}

// The -1 is for an answer object that has no "open" member, so it cannot be mistaken for a real
// count.
int Backend::OpenConnections() { return control(port_, tls_, "GET", "connections").value("open", -1); }

void Backend::Reset() { control(port_, tls_, "POST", "reset", "{}"); }

}  // namespace standin

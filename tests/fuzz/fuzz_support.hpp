// Shared pieces of the fuzz targets: a backend stand-in behind the sender
// hook (no sockets), quiet loggers, and the checks that a finding is made of.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/for_common/http_client.hpp"
#include "common/logging.hpp"
#include "rest/access_token.hpp"
#include "tools/handler.hpp"
#include "util/backend.hpp"

namespace fuzz {

// Check ends the run as a finding when |ok| is false: libFuzzer saves the
// input and reports the message.
inline void Check(bool ok, std::string_view what, std::string_view detail = {}) {
    if (ok) return;
    // fwrite: the detail may hold NUL bytes.
    std::fputs("FUZZ CHECK FAILED: ", stderr);
    std::fwrite(what.data(), 1, what.size(), stderr);
    std::fputc('\n', stderr);
    std::fwrite(detail.data(), 1, detail.size(), stderr);
    std::fputc('\n', stderr);
    std::abort();
}

// Sent is one request that reached the stand-in backend.
struct Sent {
    std::string method;
    std::string url;
    common::Headers headers;
    std::string body;
};

// Backend is the stand-in the targets hand to the code: it records each
// request and answers with |answer| (by default 200 and an S000 envelope).
class Backend {
public:
    using Answer = std::function<for_common::ClientResponse(const Sent&)>;

    static Backend& Get() {
        static Backend b;
        return b;
    }

    void Reset() {
        sent.clear();
        answer = nullptr;
    }

    std::vector<Sent> sent;
    Answer answer;

    static constexpr const char* kBaseUrl = "http://backend.test";
    static constexpr const char* kOwnBaseUrl = "http://127.0.0.1:8080";

    // backend is the object the code under test calls.
    const util::BackendPtr& backend() const { return backend_; }
    const util::Backend& operator*() const { return *backend_; }
    tools::Context ctx() const { return tools::Context{backend_, kOwnBaseUrl, tickets_}; }

    // tickets is the in-memory ticket store of ctx() and the routes.
    const rest::TicketStorePtr& tickets() const { return tickets_; }
    // ForgetTickets empties it: every ticket is past its lifetime at the end of time.
    void ForgetTickets() const { tickets_->SweepOnce(std::numeric_limits<int64_t>::max()); }

private:
    util::BackendPtr backend_;
    rest::TicketStorePtr tickets_ = std::make_shared<rest::TicketStore>();

    Backend() {
        auto transport = [this](for_common::ClientRequest& req, int, for_common::ResponseSink* sink)
            -> common::Result<for_common::ClientResponse> {
            Sent s{req.method, req.url, req.headers, {}};
            if (req.body) {
                char buf[4096];
                for (size_t n; (n = req.body->Read(buf, sizeof buf)) > 0;) s.body.append(buf, n);
            }
            for_common::ClientResponse r;
            if (answer) {
                r = answer(s);
            } else {
                r.status = 200;
                r.status_text = "200 OK";
                r.body = R"({"appStatus":{"code":"S000"}})";
            }
            sent.push_back(std::move(s));
            if (sink) {
                sink->OnHead(r.status, r.status_text, r.headers);
                if (!r.body.empty()) sink->OnData(r.body.data(), r.body.size());
                r.body.clear();
            }
            return r;
        };
        backend_ = std::make_shared<const util::Backend>(util::BackendSettings{.baseUrl = kBaseUrl}, transport);
    }
};

// Quiet turns every logger off; the targets run millions of inputs.
inline void Quiet() { logging::SetDefaultsFor("off"); }

// IsValidUtf8 reports whether |s| is well-formed UTF-8 (no surrogates, no
// overlong forms, nothing beyond U+10FFFF).
inline bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n;
        unsigned cp;
        if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
        else return false;
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// CheckBackendJson holds a JSON body the tools wrote for the backend to the
// encoding rules: valid JSON and UTF-8, compact, and "<", ">", "&", U+2028
// and U+2029 escaped.
inline void CheckBackendJson(std::string_view body, std::string_view where) {
    auto doc = nlohmann::json::parse(body, nullptr, false);
    Check(!doc.is_discarded(), "backend body is not JSON", std::string(where) + ": " + std::string(body));
    Check(IsValidUtf8(body), "backend body is not UTF-8", where);
    for (size_t i = 0; i < body.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(body[i]);
        Check(c >= 0x20, "raw control character or blank line in backend body", where);
        Check(c != '<' && c != '>' && c != '&', "unescaped <, > or & in backend body", where);
        if (c == 0xE2 && i + 2 < body.size() && static_cast<unsigned char>(body[i + 1]) == 0x80)
            Check(static_cast<unsigned char>(body[i + 2]) != 0xA8 && static_cast<unsigned char>(body[i + 2]) != 0xA9,
                  "unescaped line separator in backend body", where);
    }
    // Compact: no blank outside a string.
    bool inString = false;
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else {
            Check(c != ' ' && c != '\t' && c != '\n' && c != '\r', "blank between tokens in backend body", where);
        }
    }
}

}  // namespace fuzz

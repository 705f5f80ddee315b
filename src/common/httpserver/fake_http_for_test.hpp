// Test doubles for the handler surface: a request with an empty body and a
// writer that records status, headers and body.
#pragma once

#include <string>

#include "common/httpserver/handler.hpp"

namespace httpserver::testing {

class EmptyBody : public BodyReader {
public:
    size_t Read(char*, size_t) override { return 0; }
    bool failed() const override { return false; }
};

struct FakeRequest : Request {
    explicit FakeRequest(std::string m, std::string p = "/") {
        method = std::move(m);
        path = p;
        target = std::move(p);
        proto = "HTTP/1.1";
        body = &empty;
    }
    EmptyBody empty;
};

// FakeResponseWriter records what a handler answered: the first status, the
// body, and the headers twice. |sent| is the set when the status went out,
// the last moment the writer lets a handler change them; |staged| is the set
// as the handler left it, later changes included.
class FakeResponseWriter : public ResponseWriter {
public:
    common::Headers& headers() override { return staged; }
    void WriteHeader(int s) override {
        if (status) return;
        status = s;
        sent = staged;
    }
    bool Write(std::string_view data) override {
        if (!status) WriteHeader(200);
        body.append(data);
        return true;
    }
    void Flush() override {}

    int status = 0;  // 0 until the header is sent
    common::Headers sent;
    common::Headers staged;
    std::string body;
};

}  // namespace httpserver::testing

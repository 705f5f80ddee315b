// Test doubles for the handler surface: a request with an empty body and a
// writer that records status, headers (as sent) and body.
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

class FakeResponseWriter : public ResponseWriter {
public:
    common::Headers& headers() override { return pending_; }
    void WriteHeader(int s) override {
        if (status) return;
        status = s;
        sent = pending_;
    }
    bool Write(std::string_view data) override {
        if (!status) WriteHeader(200);
        body.append(data);
        return true;
    }
    void Flush() override {}

    int status = 0;          // 0 until the header is sent
    common::Headers sent;    // headers as sent with the status
    std::string body;

private:
    common::Headers pending_;
};

}  // namespace httpserver::testing

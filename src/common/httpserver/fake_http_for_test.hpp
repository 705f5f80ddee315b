// Test doubles for the handler surface: a request body held in memory, a
// request with an empty body, and a writer that records status, headers and
// body.
#pragma once

#include <algorithm>
#include <string>

#include "common/httpserver/handler.hpp"

namespace httpserver::testing {

// StringBody hands out |data| in pieces of at most |piece| bytes, as a body
// arriving over a connection does, and ends either properly or, with |fail|,
// in a transport failure once everything was read. An empty string is an
// empty body.
class StringBody : public BodyReader {
public:
    explicit StringBody(std::string data = "", bool fail = false, size_t piece = 1000)
        : data_(std::move(data)), fail_(fail), piece_(piece) {}
    size_t Read(char* buf, size_t n) override {
        n = std::min({n, piece_, data_.size() - pos_});
        std::copy_n(data_.data() + pos_, n, buf);
        pos_ += n;
        return n;
    }
    bool failed() const override { return fail_ && pos_ == data_.size(); }
    // consumed is how many bytes the reader has handed out so far.
    size_t consumed() const { return pos_; }

private:
    std::string data_;
    size_t pos_ = 0;
    bool fail_;
    size_t piece_;
};

struct FakeRequest : Request {
    explicit FakeRequest(std::string m, std::string p = "/") {
        method = std::move(m);
        path = p;
        target = std::move(p);
        proto = "HTTP/1.1";
        body = &emptyBody;
    }
    StringBody emptyBody;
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

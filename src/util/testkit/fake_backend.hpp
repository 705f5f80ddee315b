// Test support: a backend whose transport records every request and replays
// prepared answers, so calls run without sockets. It is handed to the code
// under test like the real one; nothing global changes.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/for_common/http_client.hpp"
#include "util/backend.hpp"

namespace util::testkit {

// SentRequest is what reached the transport.
struct SentRequest {
    std::string method;
    std::string url;
    common::Headers headers;
    bool hasBody = false;
    std::string body;
    int retryMax = -1;
    bool hasCancel = false;
};

// ReadBody reads a request body to its end.
inline std::string ReadBody(for_common::BodySource& body) {
    std::string out;
    char buf[4096];
    for (size_t n; (n = body.Read(buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
}

// FakeBackend: a request gets the first queued answer; with none queued, the
// handler given to AnswerWith answers it, and without one, 200 with
// defaultBody. Queued and default answers come back whole (buffered), even
// when the caller passed a sink.
class FakeBackend {
public:
    // Handler answers one recorded request; it may stream into the sink
    // (which is null when the caller gave none). The body has been read to
    // its end for the record: a handler that wants it again rewinds it, as
    // the retrying client does for a resend.
    using Handler = std::function<common::Result<for_common::ClientResponse>(for_common::ClientRequest&,
                                                                             for_common::ResponseSink*)>;

    explicit FakeBackend(std::string baseUrl = "http://backend.test", std::string identification = "")
        : state_(std::make_shared<State>()),
          backend_(backendFor(std::move(baseUrl), std::move(identification))) {}

    const util::BackendPtr& backend() const { return backend_; }
    const util::Backend& operator*() const { return *backend_; }

    // backendFor is another backend, under |baseUrl|, over this one's record
    // and answers: code that builds its backend from settings gets one per
    // case while sent() keeps every request.
    util::BackendPtr backendFor(std::string baseUrl, std::string identification = "") const {
        return std::make_shared<const util::Backend>(
            util::BackendSettings{.baseUrl = std::move(baseUrl), .identification = std::move(identification)},
            [state = state_](for_common::ClientRequest& req, int retryMax, for_common::ResponseSink* sink) {
                return state->send(req, retryMax, sink);
            });
    }

    // AnswerWith has |handler| answer the requests no queued answer is left
    // for; an empty one brings back the default answer.
    void AnswerWith(Handler handler) { state_->handler = std::move(handler); }

    // Answer queues one reply: status with its usual reason phrase, body, and
    // optionally a failure met while reading that body.
    void Answer(int status, std::string body, common::Error bodyError = {}) {
        for_common::ClientResponse r;
        r.status = status;
        r.status_text = std::to_string(status) + " " + reason(status);
        r.body = std::move(body);
        r.body_error = std::move(bodyError);
        state_->answers.push_back(std::move(r));
    }
    // Fail queues a transport failure.
    void Fail(common::Error err) { state_->answers.push_back(std::move(err)); }
    // FailBody queues an answer whose body could not be read.
    void FailBody(common::Error err) {
        for_common::ClientResponse r;
        r.status = 200;
        r.body_error = std::move(err);
        state_->answers.push_back(std::move(r));
    }

    const std::vector<SentRequest>& sent() const { return state_->sent; }
    std::string& defaultBody() { return state_->defaultBody; }

private:
    static std::string reason(int status) {
        switch (status) {
            case 200: return "OK";
            case 401: return "Unauthorized";
            case 403: return "Forbidden";
            case 404: return "Not Found";
            case 500: return "Internal Server Error";
            case 503: return "Service Unavailable";
            default: return "Status";
        }
    }

    struct State {
        std::vector<SentRequest> sent;
        std::deque<common::Result<for_common::ClientResponse>> answers;
        std::string defaultBody = R"({"appStatus":{"code":"S000"}})";
        Handler handler;

        common::Result<for_common::ClientResponse> send(for_common::ClientRequest& req, int retryMax,
                                                        for_common::ResponseSink* sink) {
            SentRequest s{req.method, req.url, req.headers, req.body != nullptr, "", retryMax, req.cancel != nullptr};
            if (req.body) s.body = ReadBody(*req.body);
            sent.push_back(std::move(s));
            if (answers.empty()) {
                if (handler) return handler(req, sink);
                for_common::ClientResponse r;
                r.status = 200;
                r.body = defaultBody;
                return r;
            }
            auto a = std::move(answers.front());
            answers.pop_front();
            return a;
        }
    };

    std::shared_ptr<State> state_;
    util::BackendPtr backend_;
};

}  // namespace util::testkit

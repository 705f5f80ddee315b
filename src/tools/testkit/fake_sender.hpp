// Test support: a stand-in for the backend sender hook that records every
// request and replays prepared answers, so tool calls run without sockets.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "common/for_common/http_client.hpp"
#include "tools/config.hpp"
#include "util/sender.hpp"

namespace tools::testkit {

// SentRequest is what reached the sender.
struct SentRequest {
    std::string method;
    std::string url;
    common::Headers headers;
    bool hasBody = false;
    std::string body;
    int retryMax = -1;
    bool hasCancel = false;
};

// FakeSender replaces util::SendHttp and NORVAK_BASEURL while it lives.
// Without prepared answers every request gets 200 with |defaultBody|.
class FakeSender {
public:
    explicit FakeSender(std::string baseUrl = "http://backend.test") {
        savedSender_ = util::SendHttp;
        savedBase_ = tools::NORVAK_BASEURL;
        tools::NORVAK_BASEURL = std::move(baseUrl);
        util::SendHttp = [this](for_common::ClientRequest& req, int retryMax, for_common::ResponseSink*) {
            return send(req, retryMax);
        };
    }
    ~FakeSender() {
        util::SendHttp = savedSender_;
        tools::NORVAK_BASEURL = savedBase_;
    }
    FakeSender(const FakeSender&) = delete;
    FakeSender& operator=(const FakeSender&) = delete;

    // Answer queues one reply: status with its usual reason phrase, body, and
    // optionally a failure met while reading that body.
    void Answer(int status, std::string body, common::Error bodyError = {}) {
        for_common::ClientResponse r;
        r.status = status;
        r.status_text = std::to_string(status) + " " + reason(status);
        r.body = std::move(body);
        r.body_error = std::move(bodyError);
        answers_.push_back(std::move(r));
    }
    // Fail queues a transport failure.
    void Fail(common::Error err) { answers_.push_back(std::move(err)); }
    // FailBody queues an answer whose body could not be read.
    void FailBody(common::Error err) {
        for_common::ClientResponse r;
        r.status = 200;
        r.body_error = std::move(err);
        answers_.push_back(std::move(r));
    }

    const std::vector<SentRequest>& sent() const { return sent_; }
    std::string defaultBody = R"({"appStatus":{"code":"S000"}})";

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

    common::Result<for_common::ClientResponse> send(for_common::ClientRequest& req, int retryMax) {
        SentRequest s{req.method, req.url, req.headers, req.body != nullptr, "", retryMax, req.cancel != nullptr};
        if (req.body) {
            char buf[4096];
            for (size_t n; (n = req.body->Read(buf, sizeof buf)) > 0;) s.body.append(buf, n);
        }
        sent_.push_back(std::move(s));
        if (answers_.empty()) {
            for_common::ClientResponse r;
            r.status = 200;
            r.body = defaultBody;
            return r;
        }
        auto a = std::move(answers_.front());
        answers_.pop_front();
        return a;
    }

    util::Sender savedSender_;
    std::string savedBase_;
    std::vector<SentRequest> sent_;
    std::deque<common::Result<for_common::ClientResponse>> answers_;
};

}  // namespace tools::testkit

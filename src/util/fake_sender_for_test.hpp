// Test double for the sender hook: records every request and replays scripted
// answers in order. No sockets; installing it replaces util::SendHttp for the
// lifetime of the object.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "util/sender.hpp"

namespace util::testing {

// Copy of one request taken when it is sent, so a test can inspect it after the request object and
// its body reader are gone.
struct RecordedRequest {
    std::string method;
    std::string url;
    common::Headers headers;
    std::string body;
    int retryMax = 0;
};

class FakeSender {
public:
    FakeSender() : saved_(util::SendHttp) {
        // The hook holds a pointer to this object, so the fake must stay at one address while
        // installed; the deleted copy operations rule out moving too. The sink is ignored, and a
        // scripted body reaches the caller only in the returned response.
        util::SendHttp = [this](for_common::ClientRequest& req, int retryMax, for_common::ResponseSink*) {
            return Send(req, retryMax);
        };
    }
    // Puts back the hook found at construction, so nested fakes must be destroyed in reverse order
    // of creation.
    ~FakeSender() { util::SendHttp = saved_; }
    FakeSender(const FakeSender&) = delete;
    FakeSender& operator=(const FakeSender&) = delete;

    // Answer queues a final answer with the usual reason phrase.
    void Answer(int status, std::string body, common::Error bodyError = {}) {
        for_common::ClientResponse r;
        r.status = status;
        // 404 gives "404 Not Found"; a code that reason() does not list, such as 418, gives "418
        // Status".
        r.status_text = std::to_string(status) + " " + reason(status);
        r.body = std::move(body);
        r.body_error = std::move(bodyError);
        script_.emplace_back(std::move(r));
    }
    // Fail queues a transport failure.
    void Fail(common::Error err) { script_.emplace_back(std::move(err)); }

    std::vector<RecordedRequest> requests;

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

    // Reads the body to its end, which leaves the request's reader used up. Recording comes before
    // the script check, so a request with no answer left still shows up in requests.
    common::Result<for_common::ClientResponse> Send(for_common::ClientRequest& req, int retryMax) {
        RecordedRequest rec{req.method, req.url, req.headers, {}, retryMax};
        if (req.body) {
            char buf[4096];
            for (size_t n; (n = req.body->Read(buf, sizeof buf)) > 0;) rec.body.append(buf, n);
        }
        requests.push_back(std::move(rec));
        if (script_.empty()) return common::Error::New("fake sender: no scripted answer");
        auto next = std::move(script_.front());
        script_.pop_front();
        return next;
    }

    util::Sender saved_;
    std::deque<common::Result<for_common::ClientResponse>> script_;
};

}  // namespace util::testing

// ResponseBase holds what both transports share: header staging, the small
// buffer that decides between a fixed length and a streamed body, the default
// Content-Type and the HEAD/no-body rules. A transport supplies the hooks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/httpserver/handler.hpp"

namespace httpserver::detail {

// Bodies up to this size are held back and sent with a Content-Length when
// the handler finishes; anything larger (or flushed) streams.
inline constexpr size_t kBufferBeforeStreaming = 4096;

// BodyAllowed reports whether a response with |status| may carry a body.
bool BodyAllowed(int status);

// HttpDate formats the current time as an IMF-fixdate for the Date header.
std::string HttpDate();

class ResponseBase : public ResponseWriter {
public:
    common::Headers& headers() override { return staged_; }
    void WriteHeader(int status) override;
    bool Write(std::string_view data) override;
    void Flush() override;

    // Finish completes the answer after the handler returned.
    void Finish();

    // Preempt sends |status| with the plain text |body| in the handler's
    // stead when nothing has been sent yet, and drops whatever the handler
    // writes afterwards; false when the answer had already begun.
    bool Preempt(int status, std::string_view body);
    bool preempted() const { return preempted_; }

    bool committed() const { return committed_; }
    int status() const { return status_; }
    // complete reports whether the body sent matched its declared length.
    bool complete() const { return !declared_ || *declared_ == written_; }

protected:
    explicit ResponseBase(bool head) : head_(head) {}

    // commitHead sends the status line and headers. |final| means the handler
    // is done and no body bytes other than |body| follow.
    virtual bool commitHead(int status, common::Headers& h, bool final, bool has_body) = 0;
    virtual bool sendBody(std::string_view data) = 0;
    virtual void flushBody() {}
    virtual void endBody() = 0;
    bool failed_ = false;

private:
    void commit(bool final);

    bool head_;
    common::Headers staged_;
    int status_ = 0;
    bool wrote_header_ = false;
    bool committed_ = false;
    bool preempted_ = false;
    std::string buf_;
    uint64_t written_ = 0;           // body bytes the handler wrote (counted on HEAD too)
    std::optional<uint64_t> declared_;  // Content-Length set by the handler
};

}  // namespace httpserver::detail

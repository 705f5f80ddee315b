#include "common/httpserver/response.hpp"

#include <charconv>
#include <ctime>

namespace httpserver::detail {

bool BodyAllowed(int status) {
    if (status >= 100 && status <= 199) return false;
    return status != 204 && status != 304;
}

std::string HttpDate() {
    // The text changes once a second; formatting it for every answer would
    // not. Plain values only in thread storage: on some C runtimes (MinGW's)
    // objects there are destroyed after the storage is gone.
    thread_local std::time_t last = -1;
    thread_local char text[40];
    thread_local size_t len = 0;
    const std::time_t now = std::time(nullptr);
    if (now == last) return std::string(text, len);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    len = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    last = now;
    return std::string(text, len);
}

namespace {

std::optional<uint64_t> parseLength(const std::string& v) {
    if (v.empty()) return std::nullopt;
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    return n;
}

}  // namespace

void ResponseBase::WriteHeader(int status) {
    if (wrote_header_ || preempted_) return;
    wrote_header_ = true;
    status_ = status;
}

bool ResponseBase::Write(std::string_view data) {
    if (!wrote_header_) WriteHeader(200);
    if (failed_ || preempted_ || !BodyAllowed(status_)) return false;
    if (data.empty()) return true;
    if (!committed_ && !declared_ && staged_.Has("Content-Length"))
        declared_ = parseLength(staged_.Get("Content-Length"));
    if (declared_ && written_ + data.size() > *declared_) return false;
    written_ += data.size();
    if (head_) return true;
    if (!committed_) {
        if (buf_.empty() && data.size() > kBufferBeforeStreaming) {
            // Too large to hold back anyway: sent from the handler's buffer
            // rather than copied into this one first.
            commit(false);
            if (!failed_ && !sendBody(data)) failed_ = true;
            return !failed_;
        }
        buf_.append(data);
        if (buf_.size() > kBufferBeforeStreaming) commit(false);
        return !failed_;
    }
    if (!sendBody(data)) failed_ = true;
    return !failed_;
}

void ResponseBase::Flush() {
    if (preempted_) return;
    if (!wrote_header_) WriteHeader(200);
    if (!committed_) commit(false);
    if (!failed_) flushBody();
}

void ResponseBase::Finish() {
    if (preempted_) return;
    if (!wrote_header_) WriteHeader(200);
    if (!committed_) {
        commit(true);
        return;
    }
    if (!failed_) endBody();
}

bool ResponseBase::Preempt(int status, std::string_view body) {
    if (committed_ || preempted_) return false;
    staged_ = common::Headers();
    staged_.Set("Content-Type", "text/plain; charset=utf-8");
    staged_.Set("Connection", "close");  // HTTP/2 leaves it out
    status_ = status;
    wrote_header_ = true;
    declared_.reset();
    buf_.assign(body);
    written_ = body.size();
    commit(true);
    preempted_ = true;
    return !failed_;
}

void ResponseBase::commit(bool final) {
    committed_ = true;
    common::Headers& h = staged_;
    if (!declared_ && h.Has("Content-Length")) {
        declared_ = parseLength(h.Get("Content-Length"));
        if (!declared_) h.Del("Content-Length");
    }
    // The transport decides the framing.
    h.Del("Transfer-Encoding");
    bool allowed = BodyAllowed(status_);
    if (!allowed) {
        h.Del("Content-Length");
    } else {
        if (written_ > 0 && !h.Has("Content-Type")) h.Set("Content-Type", "text/plain; charset=utf-8");
        if (final && !declared_ && (!head_ || written_ > 0))
            h.Set("Content-Length", std::to_string(written_));
    }
    if (!h.Has("Date")) h.Set("Date", HttpDate());
    bool has_body = allowed && !head_ && (!final || !buf_.empty());
    if (!commitHead(status_, h, final, has_body)) {
        failed_ = true;
        return;
    }
    if (!buf_.empty() && !head_ && allowed) {
        if (!sendBody(buf_)) failed_ = true;
        buf_.clear();
        buf_.shrink_to_fit();
    }
    if (final && !failed_) endBody();
}

}  // namespace httpserver::detail

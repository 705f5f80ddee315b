#include "common/httpserver/handler.hpp"

namespace httpserver {

bool Request::ReadAll(std::string& out, size_t limit) {
    out.clear();
    if (!body) return true;
    char buf[16384];
    for (;;) {
        size_t want = sizeof buf;
        size_t room = limit - out.size();  // out.size() <= limit here
        if (room < SIZE_MAX && want > room + 1) want = room + 1;
        size_t n = body->Read(buf, want);
        if (n == 0) return !body->failed();
        out.append(buf, n);
        if (out.size() > limit) return false;
    }
}

bool MemoryBudget::Take(size_t n) {
    const size_t limit = this->limit();
    size_t cur = used_.load(std::memory_order_relaxed);
    do {
        if (limit > 0 && (n > limit || cur > limit - n)) return false;
    } while (!used_.compare_exchange_weak(cur, cur + n, std::memory_order_relaxed));
    return true;
}

bool BodyHold::GrowTo(size_t total) {
    if (!budget_ || total <= held_) return true;
    if (!budget_->Take(total - held_)) return false;
    held_ = total;
    return true;
}

void WriteText(ResponseWriter& w, int status, std::string_view body) {
    auto& h = w.headers();
    h.Del("Content-Length");
    h.Set("Content-Type", "text/plain; charset=utf-8");
    h.Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(status);
    w.Write(body);
}

}  // namespace httpserver

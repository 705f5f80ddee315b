// Temporary stand-in until the HTTP layer lands; dropped on merge.
#include "common/httpserver/handler.hpp"

namespace httpserver {

void WriteText(ResponseWriter& w, int status, std::string_view body) {
    w.headers().Set("Content-Type", "text/plain; charset=utf-8");
    w.headers().Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(status);
    w.Write(body);
}

}  // namespace httpserver

#include "common/httpserver/mux.hpp"

namespace httpserver {

void Mux::Handle(const std::string& path, Handler h) { routes_[path] = Route{std::move(h), false}; }

void Mux::HandleGet(const std::string& path, Handler h) { routes_[path] = Route{std::move(h), true}; }

void Mux::Serve(Request& r, ResponseWriter& w) const {
    auto it = routes_.find(r.path);
    if (it == routes_.end()) {
        WriteText(w, 404, "404 page not found\n");
        return;
    }
    if (it->second.get_only && r.method != "GET" && r.method != "HEAD") {
        w.headers().Set("Allow", "GET, HEAD");
        WriteText(w, 405, "Method Not Allowed\n");
        return;
    }
    it->second.handler(r, w);
}

}  // namespace httpserver

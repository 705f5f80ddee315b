// Mux routes requests by exact, case-sensitive path: no prefixes, no
// trailing-slash variants. Unknown paths get 404.
#pragma once

#include <string>
#include <unordered_map>

#include "common/httpserver/handler.hpp"

namespace httpserver {

class Mux {
public:
    // Handle routes every method on |path| to |h|. Registering a path again
    // replaces the earlier handler.
    void Handle(const std::string& path, Handler h);

    // HandleGet routes GET and HEAD on |path| to |h|; other methods get 405
    // with "Allow: GET, HEAD".
    void HandleGet(const std::string& path, Handler h);

    // Serve dispatches one request.
    void Serve(Request& r, ResponseWriter& w) const;

private:
    struct Route {
        Handler handler;
        bool get_only = false;
    };
    std::unordered_map<std::string, Route> routes_;
};

}  // namespace httpserver

// The whole HTTP surface of the server, built once at start.
#pragma once

#include "common/httpserver/handler.hpp"
#include "common/httpserver/mux.hpp"

namespace controller {

// Route builds the route table on a mux of its own and returns it as the
// handler to serve; the router it is given stays unused.
httpserver::Handler Route(httpserver::Mux& router);

// health answers 200 "OK" without touching the backend.
void health(httpserver::Request& r, httpserver::ResponseWriter& w);

}  // namespace controller

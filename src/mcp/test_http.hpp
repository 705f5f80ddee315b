// In-process HTTP fakes for handler tests: a request with an in-memory body,
// answered into the shared response recorder. No sockets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/httpserver/fake_http_for_test.hpp"
#include "common/httpserver/handler.hpp"

namespace mcp::testing {

// Exchange is one POST to a handler, built with sensible MCP defaults.
struct Exchange {
    httpserver::Request req;
    httpserver::testing::FakeResponseWriter rec;
    httpserver::testing::StringBody body;

    explicit Exchange(std::string payload, std::string method = "POST") : body(std::move(payload)) {
        req.method = std::move(method);
        req.target = req.path = "/norvak/mcp/tools";
        req.proto = "HTTP/1.1";
        req.host = "127.0.0.1:8080";
        req.local_addr = "127.0.0.1";
        req.remote_addr = "127.0.0.1:50000";
        req.headers.Set("Host", req.host);
        req.headers.Set("Content-Type", "application/json");
        req.headers.Set("Accept", "application/json, text/event-stream");
        req.body = &body;
    }

    // Run sends the request through |h|.
    Exchange& Run(const httpserver::Handler& h) {
        h(req, rec);
        return *this;
    }

    // Events returns the data of each event of a text/event-stream reply,
    // the data lines of one event joined by "\n".
    std::vector<std::string> Events() const {
        std::vector<std::string> out;
        std::string_view rest = rec.body;
        while (!rest.empty()) {
            auto end = rest.find("\n\n");
            std::string_view ev = rest.substr(0, end);
            std::string data;
            bool first = true;
            while (!ev.empty()) {
                auto nl = ev.find('\n');
                std::string_view line = ev.substr(0, nl);
                if (line.substr(0, 6) == "data: ") {
                    if (!first) data += '\n';
                    data += line.substr(6);
                    first = false;
                }
                if (nl == std::string_view::npos) break;
                ev.remove_prefix(nl + 1);
            }
            out.push_back(std::move(data));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 2);
        }
        return out;
    }
};

}  // namespace mcp::testing

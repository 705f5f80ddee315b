#include "common/httpserver/mux.hpp"

#include <gtest/gtest.h>

#include "common/httpserver/fake_http_for_test.hpp"

namespace httpserver {
namespace {

using httpserver::testing::FakeResponseWriter;

struct MuxCase {
    std::string method;
    std::string path;
    int status;
    std::string body;
    std::string allow;
};

void PrintTo(const MuxCase& c, std::ostream* os) { *os << c.method << " " << c.path; }

class MuxTest : public ::testing::TestWithParam<MuxCase> {};

TEST_P(MuxTest, RoutesExactPaths) {
    Mux mux;
    mux.HandleGet("/norvak/mcp/rest/health", [](Request&, ResponseWriter& w) { w.Write("health"); });
    mux.Handle("/norvak/mcp/tools", [](Request& r, ResponseWriter& w) { w.Write("tools " + r.method); });

    const auto& c = GetParam();
    Request req;
    req.method = c.method;
    req.path = c.path;
    FakeResponseWriter w;
    mux.Serve(req, w);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.body);
    EXPECT_EQ(w.staged.Get("Allow"), c.allow);
    if (c.status == 404 || c.status == 405) {
        EXPECT_EQ(w.staged.Get("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(w.staged.Get("X-Content-Type-Options"), "nosniff");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MuxTest,
    ::testing::Values(MuxCase{"GET", "/norvak/mcp/rest/health", 200, "health", ""},
                      MuxCase{"HEAD", "/norvak/mcp/rest/health", 200, "health", ""},
                      MuxCase{"POST", "/norvak/mcp/rest/health", 405, "Method Not Allowed\n", "GET, HEAD"},
                      MuxCase{"DELETE", "/norvak/mcp/rest/health", 405, "Method Not Allowed\n", "GET, HEAD"},
                      MuxCase{"get", "/norvak/mcp/rest/health", 405, "Method Not Allowed\n", "GET, HEAD"},
                      MuxCase{"GET", "/norvak/mcp/rest/health/", 404, "404 page not found\n", ""},
                      MuxCase{"GET", "/norvak/mcp/rest/Health", 404, "404 page not found\n", ""},
                      MuxCase{"GET", "/norvak/mcp/rest", 404, "404 page not found\n", ""},
                      MuxCase{"GET", "/", 404, "404 page not found\n", ""},
                      MuxCase{"POST", "/norvak/mcp/tools", 200, "tools POST", ""},
                      MuxCase{"PATCH", "/norvak/mcp/tools", 200, "tools PATCH", ""},
                      MuxCase{"POST", "/norvak/mcp/tools/", 404, "404 page not found\n", ""},
                      MuxCase{"POST", "/norvak/mcp/tools/x", 404, "404 page not found\n", ""}));

}  // namespace
}  // namespace httpserver

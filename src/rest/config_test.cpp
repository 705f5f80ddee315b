#include "rest/config.hpp"

#include <gtest/gtest.h>

namespace rest {
namespace {

TEST(OwnBaseUrl, FromMcpHostOrPort) {
    struct Case {
        std::string_view mcpHost, port, want;
    } const cases[] = {
        {"", "", "http://127.0.0.1:8080"},
        {"", "9000", "http://127.0.0.1:9000"},
        {"", "0x1F90", "http://127.0.0.1:0x1F90"},
        {"https://mcp.example.com/", "9000", "https://mcp.example.com/"},
        {" http://h:1 ", "", " http://h:1 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OwnBaseUrl(c.mcpHost, c.port), c.want) << "MCP_HOST=" << c.mcpHost << " PORT=" << c.port;
}

}  // namespace
}  // namespace rest

#include "rest/config.hpp"

#include <optional>

#include <gtest/gtest.h>

#include "common/env.hpp"

namespace rest {
namespace {

// Keeps MCP_HOST and PORT as they were around each case.
class EnvGuard {
public:
    EnvGuard() {
        for (auto* n : kNames) {
            std::string v;
            saved_.push_back(env::Lookup(n, &v) ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~EnvGuard() {
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i]) env::Set(kNames[i], *saved_[i]);
            else env::Unset(kNames[i]);
        }
    }

private:
    static constexpr const char* kNames[] = {"MCP_HOST", "PORT"};
    std::vector<std::optional<std::string>> saved_;
};

struct BaseUrlCase {
    std::optional<std::string> mcp_host;
    std::optional<std::string> port;
    std::string want;
};

TEST(ThisBaseUrl, FromMcpHostOrPort) {
    const BaseUrlCase cases[] = {
        {std::nullopt, std::nullopt, "http://127.0.0.1:8080"},
        {std::nullopt, "", "http://127.0.0.1:8080"},
        {"", "9000", "http://127.0.0.1:9000"},
        {std::nullopt, "0x1F90", "http://127.0.0.1:0x1F90"},
        {"https://mcp.example.com/", "9000", "https://mcp.example.com/"},
        {" http://h:1 ", std::nullopt, " http://h:1 "},
    };
    EnvGuard guard;
    for (const auto& c : cases) {
        if (c.mcp_host) env::Set("MCP_HOST", *c.mcp_host);
        else env::Unset("MCP_HOST");
        if (c.port) env::Set("PORT", *c.port);
        else env::Unset("PORT");
        InitThisBaseUrl();
        EXPECT_EQ(THIS_BASEURL, c.want) << "MCP_HOST=" << c.mcp_host.value_or("<unset>")
                                        << " PORT=" << c.port.value_or("<unset>");
    }
}

}  // namespace
}  // namespace rest

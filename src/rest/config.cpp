#include "rest/config.hpp"

#include "common/env.hpp"

namespace rest {

std::string THIS_BASEURL;

void InitThisBaseUrl() {
    std::string host = env::Get("MCP_HOST");
    if (!host.empty()) {
        THIS_BASEURL = host;
        return;
    }
    std::string port = env::Get("PORT");
    if (port.empty()) port = "8080";
    THIS_BASEURL = "http://127.0.0.1:" + port;
}

}  // namespace rest

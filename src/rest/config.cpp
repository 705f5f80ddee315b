#include "rest/config.hpp"

namespace rest {

std::string OwnBaseUrl(std::string_view mcpHost, std::string_view port) {
    if (!mcpHost.empty()) return std::string(mcpHost);
    return "http://127.0.0.1:" + std::string(port.empty() ? "8080" : port);
}

}  // namespace rest

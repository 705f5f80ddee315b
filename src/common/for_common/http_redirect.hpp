// Internal to the backend client: only its http_*.cpp files in this folder
// include it. Status texts and URL pieces, which the transfer needs for the
// answers and redirects it sees.
#pragma once

#include <string>
#include <string_view>

namespace for_common::detail {

// statusText is "<code> <reason>", with the standard reason phrase when the
// code has one and the server's own otherwise.
std::string statusText(int code, std::string_view serverReason);

bool isRedirect(int status);

// URL pieces, parsed with libcurl's own parser so they agree with what it sends to.
struct UrlParts {
    std::string scheme, host, port;
    bool ok = false;
};

UrlParts parseUrl(const std::string& url);

bool webScheme(const std::string& scheme);

}  // namespace for_common::detail

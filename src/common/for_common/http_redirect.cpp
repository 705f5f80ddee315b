// Status texts and the URL and redirect rules of the backend client: which
// schemes are followed and where credentials may go. Plain policy, apart
// from the transfer that applies it.
#include "common/for_common/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/for_common/http_redirect.hpp"
#include "common/text.hpp"

namespace for_common {

namespace detail {

namespace {

// Gives an empty view for a code without an entry, which statusText takes as the sign to use the
// server's own words.
std::string_view reasonPhrase(int code) {
    switch (code) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Request Entity Too Large";
        case 414: return "Request URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Requested Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

}  // namespace

// Builds the text from the number, then the table's phrase, then the server's reason as a last
// resort. 404 gives "404 Not Found" whatever the server wrote; 599 with "Custom" gives "599
// Custom".
std::string statusText(int code, std::string_view serverReason) {
    std::string s = std::to_string(code);
    std::string_view reason = reasonPhrase(code);
    if (reason.empty()) reason = serverReason;
    // With no reason from either source the result is the bare number, "599", without a trailing
    // space.
    if (!reason.empty()) {
        s += ' ';
        s += reason;
    }
    return s;
}

// Other 3xx codes, such as 300 and 304, count as ordinary answers here even though they have a
// reason phrase.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Scheme and host come back in lower case so that callers can compare them with plain ==. On
// failure |ok| stays false and the pieces must not be relied on.
UrlParts parseUrl(const std::string& url) {
    UrlParts p;
    // The deleter frees the handle on every return path; curl_url() gives null when it cannot
    // allocate.
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u) return p;
    // With no flags set, libcurl does not guess a scheme, so "example.com/x" is refused and |ok|
    // stays false.
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* v = nullptr;
        // libcurl allocates each piece it returns, so the text is copied first and then released
        // with curl_free.
        if (curl_url_get(u.get(), CURLUPART_SCHEME, &v, 0) == CURLUE_OK) { p.scheme = common::ToLowerAscii(v); curl_free(v); }
        if (curl_url_get(u.get(), CURLUPART_HOST, &v, 0) == CURLUE_OK) { p.host = common::ToLowerAscii(v); curl_free(v); }
        if (curl_url_get(u.get(), CURLUPART_PORT, &v, CURLU_DEFAULT_PORT) == CURLUE_OK) { p.port = v; curl_free(v); }
        p.ok = !p.host.empty();
    }
    return p;
}

// The comparison is case-sensitive, so it expects a scheme already lowered, as parseUrl gives it.
bool webScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace detail

namespace {

// sameDomainOrSub reports whether |dest| is |origin| or a sub-domain of it;
// credentials follow a redirect only then.
bool sameDomainOrSub(const std::string& dest, const std::string& origin) {
    if (dest == origin) return true;
    // An empty origin is a suffix of any host, so without this test "a." would match it. IPv6
    // literals have no sub-domains and match only by equality above.
    if (origin.empty() || origin.find(':') != std::string::npos || origin.front() == '[') return false;
    // The size test comes first because the unsigned subtractions after it would wrap for a
    // shorter |dest|. The dot test keeps the match on a label boundary: for origin "example.com",
    // "api.example.com" has '.' at index 3 and passes, while "badexample.com" has 'd' at index 2
    // and fails.
    return dest.size() > origin.size() && dest.compare(dest.size() - origin.size(), origin.size(), origin) == 0 &&
           dest[dest.size() - origin.size() - 1] == '.';
}

}  // namespace

using detail::parseUrl;
using detail::UrlParts;

// The match runs one way: from example.com to api.example.com credentials follow, but not from
// api.example.com to example.com.
bool CredentialsFollowRedirect(const std::string& firstUrl, const std::string& nextUrl) {
    const UrlParts first = parseUrl(firstUrl);
    const UrlParts next = parseUrl(nextUrl);
    // A URL that cannot be parsed leaves no host to compare, so the answer is no.
    if (!first.ok || !next.ok) return false;
    // A token sent over TLS never goes out again in clear text.
    if (first.scheme == "https" && next.scheme != "https") return false;
    return sameDomainOrSub(next.host, first.host);
}

}  // namespace for_common

#include "util/backend.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

namespace util {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// checkAppended refuses the URLs that cannot form a request: control
// characters, a missing scheme before ":", broken percent escapes and a port
// that is not a number.
common::Error checkAppended(const std::string& url) {
    auto fail = [&](const std::string& why) { return common::Errorf("parse \"{}\": {}", url, why); };
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return fail("net/url: invalid control character in URL");
    if (!url.empty() && url[0] == ':') return fail("missing protocol scheme");
    size_t end = url.find_first_of("?#");
    std::string_view head = std::string_view(url).substr(0, end);
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] != '%') continue;
        if (i + 2 >= head.size() || !isHex(head[i + 1]) || !isHex(head[i + 2]))
            return fail(fmt::format("invalid URL escape \"{}\"", head.substr(i, std::min<size_t>(3, head.size() - i))));
    }
    size_t scheme = head.find("://");
    if (scheme != std::string_view::npos) {
        std::string_view rest = head.substr(scheme + 3);
        std::string_view host = rest.substr(0, rest.find('/'));
        if (size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
        size_t bracket = host.rfind(']');
        size_t colon = host.rfind(':');
        if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
            std::string_view port = host.substr(colon + 1);
            for (char c : port)
                if (c < '0' || c > '9') return fail(fmt::format("invalid port \"{}\" after host", host.substr(colon)));
        }
    }
    return {};
}

// lenientUrlText percent-encodes the bytes no URL allows.
std::string lenientUrlText(std::string_view s) {
    static constexpr std::string_view kBad = " \"<>\\^`{|}";
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || kBad.find(ch) != std::string_view::npos)
            out += fmt::format("%{:02X}", c);
        else
            out.push_back(ch);
    }
    return out;
}

// parseBase reads the base URL for the replaced-path rule, without its fragment.
common::Result<boost::urls::url> parseBase(const std::string& base) {
    auto strict = boost::urls::parse_uri_reference(base);
    boost::urls::url url;
    if (strict) {
        url = *strict;
    } else {
        const std::string lenientText = lenientUrlText(base);  // the lenient view points into it
        auto lenient = boost::urls::parse_uri_reference(lenientText);
        if (!lenient) return common::Error::New(strict.error().message());
        url = *lenient;
    }
    url.remove_fragment();
    return url;
}

}  // namespace

struct Backend::ParsedBase {
    boost::urls::url url;
};

Transport ClientTransport(for_common::HttpClientPtr client) {
    return [client = std::move(client)](for_common::ClientRequest& req, int retryMax, for_common::ResponseSink* sink) {
        return client->SendHttp(req, retryMax, sink);
    };
}

Backend::Backend(BackendSettings settings, Transport transport)
    : settings_(std::move(settings)), transport_(std::move(transport)),
      parsedBase_([this]() -> common::Result<std::shared_ptr<const ParsedBase>> {
          auto parsed = parseBase(settings_.baseUrl);
          if (!parsed) return parsed.error();
          return std::make_shared<const ParsedBase>(ParsedBase{std::move(*parsed)});
      }()) {}

common::Result<std::string> Backend::AppendedUrl(std::string_view pathAndQuery) const {
    std::string url = settings_.baseUrl + std::string(pathAndQuery);
    if (auto err = checkAppended(url)) return err;
    return url;
}

common::Result<std::string> Backend::ReplacedUrl(std::string_view path) const {
    if (!parsedBase_) return parsedBase_.error();
    boost::urls::url url = (*parsedBase_)->url;
    url.set_encoded_path(path);
    return std::string(url.buffer());
}

common::Result<for_common::ClientResponse> Backend::Send(for_common::ClientRequest& req, std::string_view token,
                                                         for_common::ResponseSink* sink) const {
    req.headers.Set("Origin", settings_.baseUrl);
    std::string authorization = "Bearer ";
    authorization += token;
    req.headers.Set("Authorization", authorization);
    if (!settings_.identification.empty()) req.headers.Set("x-qv-mcp-server", settings_.identification);
    return transport_(req, settings_.retryMax, sink);
}

}  // namespace util

#include "rest/backend_url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

namespace rest {

namespace {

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

}  // namespace

common::Result<std::string> ReplaceBaseUrlPath(std::string_view base, std::string_view path) {
    boost::urls::url url;
    const std::string lenientText = lenientUrlText(base);  // the lenient view points into it
    if (auto strict = boost::urls::parse_uri_reference(base)) {
        url = *strict;
    } else if (auto lenient = boost::urls::parse_uri_reference(lenientText)) {
        url = *lenient;
    } else {
        return common::Error::New(strict.error().message());
    }
    url.set_encoded_path(path);
    url.remove_fragment();
    return std::string(url.buffer());
}

}  // namespace rest

/*
 * Builds a multipart/form-data body as one growing string. New or WithBoundary fixes the boundary,
 * CreateFormField and CreateFormFile go through CreatePart for the delimiter and headers, Write
 * adds content, and Close adds the final delimiter. The flags hasPart_ and closed_ enforce this
 * order: a call out of turn returns an error and leaves the body as it was.
 */
#include "util/multipart.hpp"

#include "util/random.hpp"

namespace util {

namespace {

bool boundaryCharOk(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '\'': case '(': case ')': case '+': case '_': case ',':
        case '-': case '.': case '/': case ':': case '=': case '?':
            return true;
        case ' ':
            return true;  // allowed, but not as the last character
        default:
            return false;
    }
}

}  // namespace

// Puts a backslash before each quote or backslash, so a"b becomes a\"b. Line breaks pass through
// unchanged; CreatePart is what refuses them.
std::string EscapeQuotes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

common::Result<MultipartWriter> MultipartWriter::New() {
    unsigned char raw[30];
    if (auto err = FillRandom(raw, sizeof raw)) return err;
    static const char digits[] = "0123456789abcdef";
    std::string b;
    b.reserve(60);
    for (unsigned char c : raw) {
        // High half first, so byte 0x3f becomes "3f". The 30 bytes give 60 digits, within the
        // limit of 70 that WithBoundary applies.
        b.push_back(digits[c >> 4]);
        b.push_back(digits[c & 0x0f]);
    }
    return MultipartWriter(std::move(b));
}

common::Result<MultipartWriter> MultipartWriter::WithBoundary(std::string boundary) {
    // The empty test must come first, because back() on an empty string is undefined.
    if (boundary.empty() || boundary.size() > 70 || boundary.back() == ' ')
        return common::Error::New("multipart: invalid boundary length");
    for (char c : boundary)
        if (!boundaryCharOk(c)) return common::Error::New("multipart: invalid boundary character");
    return MultipartWriter(std::move(boundary));
}

std::string MultipartWriter::FormDataContentType() const {
    std::string b = boundary_;
    // A boundary with characters outside the token set must be quoted.
    for (char c : b) {
        if (c == '(' || c == ')' || c == ',' || c == '/' || c == ':' || c == '=' || c == '?' ||
            c == ' ') {
            // Plain quoting is enough, since boundaryCharOk admits neither a double quote nor a
            // backslash.
            b = "\"" + b + "\"";
            // Assigning to b invalidates the iterators of the loop over it, so the loop must end
            // here.
            break;
        }
    }
    return "multipart/form-data; boundary=" + b;
}

common::Error MultipartWriter::CreatePart(const PartHeaders& headers) {
    if (closed_) return common::Error::New("multipart: writer already closed");
    // A line break inside a field would start a header or the content of its own.
    for (const auto& [name, value] : headers)
        if ((name + value).find_first_of("\r\n") != std::string::npos)
            return common::Error::New("multipart: line break in a part header");
    // The CR LF in front of a delimiter belongs to the delimiter and not to the content before it,
    // so content keeps its own ending exactly. The first part has nothing to separate from.
    body_ += hasPart_ ? "\r\n--" : "--";
    body_ += boundary_;
    body_ += "\r\n";
    for (const auto& [name, value] : headers) {
        body_ += name;
        body_ += ": ";
        body_ += value;
        body_ += "\r\n";
    }
    body_ += "\r\n";
    hasPart_ = true;
    return {};
}

common::Error MultipartWriter::CreateFormField(std::string_view name) {
    return CreatePart({{"Content-Disposition", "form-data; name=\"" + EscapeQuotes(name) + "\""}});
}

common::Error MultipartWriter::CreateFormFile(std::string_view name, std::string_view filename) {
    return CreatePart({{"Content-Disposition", "form-data; name=\"" + EscapeQuotes(name) +
                                                   "\"; filename=\"" + EscapeQuotes(filename) + "\""},
                       {"Content-Type", "application/octet-stream"}});
}

common::Error MultipartWriter::Write(std::string_view data) {
    if (closed_) return common::Error::New("multipart: writer already closed");
    // Text before the first delimiter would be a preamble, which multipart readers ignore.
    if (!hasPart_) return common::Error::New("multipart: no part to write to");
    body_ += data;
    return {};
}

common::Error MultipartWriter::Close() {
    if (closed_) return common::Error::New("multipart: writer already closed");
    body_ += hasPart_ ? "\r\n--" : "--";
    body_ += boundary_;
    body_ += "--\r\n";
    closed_ = true;
    return {};
}

}  // namespace util

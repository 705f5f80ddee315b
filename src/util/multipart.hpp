// A multipart/form-data writer for the bodies the server sends itself.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace util {

// MultipartWriter builds a multipart/form-data body in memory with CR LF line
// ends. Each part is started by CreateFormField, CreateFormFile or CreatePart
// and filled by Write; Close appends the closing delimiter.
class MultipartWriter {
public:
    using PartHeaders = std::vector<std::pair<std::string, std::string>>;

    // New makes a writer with a fresh boundary of 60 random hexadecimal digits.
    static common::Result<MultipartWriter> New();

    // WithBoundary makes a writer with a given boundary (1 to 70 characters of
    // the set RFC 2046 allows).
    static common::Result<MultipartWriter> WithBoundary(std::string boundary);

    const std::string& Boundary() const { return boundary_; }

    // FormDataContentType is "multipart/form-data; boundary=" and the boundary.
    std::string FormDataContentType() const;

    // CreatePart starts a part with |headers| written in the given order; a
    // name or value holding CR or LF is refused and nothing is written.
    common::Error CreatePart(const PartHeaders& headers);

    // CreateFormField starts a part with only
    // Content-Disposition: form-data; name="NAME".
    common::Error CreateFormField(std::string_view name);

    // CreateFormFile starts a file part: Content-Disposition with name and
    // filename, then Content-Type: application/octet-stream.
    common::Error CreateFormFile(std::string_view name, std::string_view filename);

    // Write appends |data| to the current part.
    common::Error Write(std::string_view data);

    // Close ends the body; later calls fail.
    common::Error Close();

    const std::string& Body() const { return body_; }
    std::string TakeBody() { return std::move(body_); }

private:
    explicit MultipartWriter(std::string boundary) : boundary_(std::move(boundary)) {}

    std::string boundary_;
    std::string body_;
    bool hasPart_ = false;
    bool closed_ = false;
};

// EscapeQuotes doubles backslashes and escapes double quotes, as quoted
// parameter values in Content-Disposition need.
std::string EscapeQuotes(std::string_view s);

}  // namespace util

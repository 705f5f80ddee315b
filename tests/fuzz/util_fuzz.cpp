// The small helpers that read outside text: UUIDs, days, file paths and MIME
// types, and the multipart writer. The first byte picks the helper.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "util/filepath.hpp"
#include "util/mime.hpp"
#include "util/multipart.hpp"
#include "util/parse.hpp"
#include "util/uuid.hpp"

namespace {

bool isSep(char c) { return c == '/' || c == '\\'; }

// Text that does not parse ends the run without a finding. Accepted text must format to 36
// characters, and parsing that form again must give the same value.
void uuid(std::string_view text) {
    auto u = util::ParseUUID(text);
    if (!u) return;
    const std::string canonical = util::FormatUUID(*u);
    fuzz::Check(canonical.size() == 36, "canonical length", canonical);
    auto again = util::ParseUUID(canonical);
    fuzz::Check(again.ok() && *again == *u, "round trip", canonical);
    // The same 32 digits, in order, whatever the accepted form was. The
    // characters around the braced form may be any, hex digits too, and the
    // urn prefix holds a 'd': the digits sit somewhere among the text's.
    std::string digits;
    // Only hex digits survive, lowered, so they compare with the canonical text less its dashes.
    // For "urn:uuid:" plus a UUID this leaves 33 characters, the stray 'd' and then the 32 digits,
    // which is why the check below searches instead of comparing for equality. The unsigned char
    // cast matters because isxdigit is undefined for negative values.
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(static_cast<char>(std::tolower(c)));
    std::string canonicalDigits;
    for (char c : canonical)
        if (c != '-') canonicalDigits.push_back(c);
    fuzz::Check(digits.find(canonicalDigits) != std::string::npos, "digits kept", std::string(text));
}

// Parsing has three outcomes: an error, which must carry a message; success without a day, allowed
// only for empty text; and a day. An accepted "2024-02-29" must format as
// "2024-02-29T00:00:00+09:00", so no other spelling of a day may be accepted.
void date(std::string_view text) {
    auto d = util::ParseDate(text);
    if (!d) {
        fuzz::Check(!d.error().message().empty(), "parse error has a text");
        return;
    }
    if (!d->valid()) {
        fuzz::Check(text.empty(), "only the empty text is no day", std::string(text));
        return;
    }
    const std::string formatted = d->value().Format();
    fuzz::Check(formatted == std::string(text) + "T00:00:00+09:00", "day round trip", formatted);
}

void path(std::string_view p) {
    const size_t vol = util::VolumeNameLength(p);
    fuzz::Check(vol <= p.size(), "volume within the path");
    const std::string base = util::BaseName(p);
    fuzz::Check(p.empty() == base.empty(), "base name of a path is empty only for the empty path", std::string(p));
    // A base name of one backslash is itself a separator, so it is exempt from the checks below.
    if (base != "\\") {
        for (char c : base) fuzz::Check(!isSep(c), "base name holds a separator", base);
        // Trailing separators do not count towards the last element: "a/b//" is trimmed to "a/b",
        // which must end with the base name "b".
        std::string_view trimmed = p;
        while (!trimmed.empty() && isSep(trimmed.back())) trimmed.remove_suffix(1);
        fuzz::Check(trimmed.ends_with(base), "base name is the path's last element", base);
    }
    const std::string ext = util::Extension(p);
    if (!ext.empty()) {
        // Being a suffix of p and free of separators together mean that "a.txt/" must have no
        // extension, and that "d.x/file" must not yield ".x/file".
        fuzz::Check(ext[0] == '.' && p.ends_with(ext), "extension is a suffix from a dot", ext);
        // Starts at 1 to pass over the leading dot; any further dot would mean the split was not
        // at the last one, as ".tar.gz" instead of ".gz".
        for (size_t i = 1; i < ext.size(); ++i)
            fuzz::Check(ext[i] != '.' && !isSep(ext[i]), "extension from the last dot of the last element", ext);
    }
    const std::string type = util::TypeOfPath(p);
    fuzz::Check(type == (ext.empty() ? std::string() : util::TypeByExtension(ext)), "type of path", type);
}

// parts reads a multipart body back: each part's header block and content.
struct Part {
    std::string head;
    std::string content;
};
// With boundary "b", the body "--b\r\nH\r\n\r\nC\r\n--b--\r\n" is 20 bytes. Reading starts at 5,
// the head ends at 6, the content is byte 10, and the delimiter at 11 moves pos to 16, where the
// final "--\r\n" ends exactly at 20.
std::vector<Part> readParts(const std::string& body, const std::string& boundary) {
    std::vector<Part> out;
    const std::string open = "--" + boundary + "\r\n";
    fuzz::Check(body.starts_with(open) || body == "--" + boundary + "--\r\n", "body opens with the boundary", body);
    const std::string delim = "\r\n--" + boundary;
    // A body without parts is just the closing line, so pos starts at the end and the loop is
    // skipped.
    size_t pos = body.starts_with(open) ? open.size() : body.size();
    while (pos < body.size()) {
        size_t headEnd = body.find("\r\n\r\n", pos);
        fuzz::Check(headEnd != std::string::npos, "part head ends", body);
        // The search begins at the first content byte, so an empty content is found as a delimiter
        // right there, with length zero.
        size_t next = body.find(delim, headEnd + 4);
        fuzz::Check(next != std::string::npos, "part ends", body);
        out.push_back({body.substr(pos, headEnd - pos), body.substr(headEnd + 4, next - headEnd - 4)});
        pos = next + delim.size();
        // pos now stands just after the boundary: "--" marks the end of the body, while a bare
        // line break leads into the next part's head.
        if (body.compare(pos, 4, "--\r\n") == 0) {
            fuzz::Check(pos + 4 == body.size(), "nothing after the closing delimiter", body);
            break;
        }
        fuzz::Check(body.compare(pos, 2, "\r\n") == 0, "delimiter line", body);
        pos += 2;
    }
    return out;
}

// Writes up to four parts, then reads the finished body back with readParts and compares part by
// part. A refused boundary, name or write ends the run early without a finding.
void multipart(FuzzedDataProvider& in) {
    auto w = in.ConsumeBool() ? util::MultipartWriter::WithBoundary(in.ConsumeRandomLengthString(80))
                              : util::MultipartWriter::New();
    if (!w) return;
    const std::string boundary = w->Boundary();
    // Up to 80 bytes are offered as a boundary, so this also holds WithBoundary to refusing an
    // empty one and those of 71 to 80 bytes.
    fuzz::Check(!boundary.empty() && boundary.size() <= 70, "boundary length", boundary);
    const std::string type = w->FormDataContentType();
    fuzz::Check(type.starts_with("multipart/form-data; boundary="), "content type", type);

    struct Written {
        std::string name, filename, content;
        bool file;
    };
    std::vector<Written> written;
    const int n = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < n; ++i) {
        // A braced list is evaluated left to right, so the input is consumed in a fixed order. The
        // filename is drawn for plain fields too, although only file parts use it.
        Written p{in.ConsumeRandomLengthString(32), in.ConsumeRandomLengthString(32), in.ConsumeRandomLengthString(128),
                  in.ConsumeBool()};
        auto err = p.file ? w->CreateFormFile(p.name, p.filename) : w->CreateFormField(p.name);
        if (err) return;  // a refused name ends the body
        if (w->Write(p.content)) return;
        written.push_back(std::move(p));
    }
    fuzz::Check(!w->Close(), "close");
    fuzz::Check(w->Close().operator bool(), "second close fails");
    // Taken after the second Close, so readParts' demand that nothing follows the closing
    // delimiter also shows that the failed call appended nothing.
    const std::string& body = w->Body();
    // A content holding the delimiter cannot be told apart; with a random
    // boundary that never happens, and a given one is the caller's choice.
    for (const auto& p : written)
        if (p.content.find("--" + boundary) != std::string::npos ||
            ("\r\n" + p.content + "\r\n").find("\r\n--" + boundary) != std::string::npos)
            return;
    auto parts = readParts(body, boundary);
    fuzz::Check(parts.size() == written.size(), "part count", body);
    for (size_t i = 0; i < parts.size(); ++i) {
        const auto& p = written[i];
        // The expected head passes through EscapeQuotes as well, so it is the line count below
        // that independently catches a line break let through from a name.
        std::string head = "Content-Disposition: form-data; name=\"" + util::EscapeQuotes(p.name) + "\"";
        if (p.file) head += "; filename=\"" + util::EscapeQuotes(p.filename) + "\"\r\nContent-Type: application/octet-stream";
        fuzz::Check(parts[i].head == head, "part head", parts[i].head);
        // One header per line: nothing in a name may start a line of its own.
        size_t lines = 1;
        // Counting starts at 1 and adds one for each CR LF pair: a field head holds none, a file
        // head exactly one, before its Content-Type.
        for (size_t k = 0; k + 1 < parts[i].head.size(); ++k) lines += parts[i].head.compare(k, 2, "\r\n") == 0;
        fuzz::Check(lines == (p.file ? 2u : 1u), "part header lines", parts[i].head);
        fuzz::Check(parts[i].content == p.content, "part content", parts[i].content);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t which = data[0];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (which % 4) {
        case 0: uuid(text); break;
        case 1: date(text); break;
        case 2: path(text); break;
        default: {
            FuzzedDataProvider in(data + 1, size - 1);
            multipart(in);
        }
    }
    // First bytes from 128 up also draw a new UUID unless they chose the multipart case: 128 runs
    // uuid and then this, 131 does not. That is 96 of the 256 values.
    if (which % 4 != 3 && which >= 128) {
        // New tickets are canonical version-4 UUIDs.
        auto t = util::NewUUID();
        // In the 8-4-4-4-12 layout, index 14 is the version digit and index 19 the variant digit,
        // which must be 8, 9 or a lower-case a or b.
        fuzz::Check(t.ok() && t->size() == 36 && (*t)[14] == '4' && std::string_view("89ab").find((*t)[19]) != std::string_view::npos,
                    "new UUID form", t.ok() ? *t : "");
    }
    return 0;
}

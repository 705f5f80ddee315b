#include "common/text.hpp"

#include <cstdint>

namespace common {
namespace {

constexpr char32_t kBadRune = kInvalidRune;

char32_t decodeRune(std::string_view s, size_t i, size_t* width) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    *width = 1;
    if (b0 < 0x80) return b0;
    size_t n;
    char32_t r, min;
    if ((b0 & 0xE0) == 0xC0) { n = 2; r = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { n = 3; r = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { n = 4; r = b0 & 0x07; min = 0x10000; }
    else return kBadRune;
    if (i + n > s.size()) return kBadRune;
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return kBadRune;
        r = (r << 6) | (b & 0x3F);
    }
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kBadRune;
    *width = n;
    return r;
}

// lastRune decodes the rune that ends at |end| (exclusive).
char32_t lastRune(std::string_view s, size_t end, size_t* width) {
    size_t start = end - 1;
    // Step back over at most three continuation bytes.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t w;
    char32_t r = decodeRune(s, start, &w);
    if (r == kBadRune || start + w != end) {
        *width = 1;
        return kBadRune;
    }
    *width = w;
    return r;
}

bool isSpaceRune(char32_t r) {
    switch (r) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

void appendUtf8(std::string& out, char32_t r) {
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += static_cast<char>(0xE0 | (r >> 12));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (r >> 18));
        out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    }
}

// isPrint approximates the graphic-character test of %q: controls, spaces
// other than U+0020, format characters, private use and non-characters are
// escaped; everything else (CJK and kana included) is written as is.
bool isPrint(char32_t r) {
    if (r < 0x20 || (r >= 0x7F && r <= 0xA0)) return false;
    if (r == 0xAD || r == 0x61C || r == 0x180E || r == 0x1680 || r == 0x3000 || r == 0xFEFF) return false;
    if (r >= 0x2000 && r <= 0x200F) return false;
    if (r >= 0x2028 && r <= 0x202F) return false;
    if (r >= 0x205F && r <= 0x206F) return false;
    if (r >= 0xE000 && r <= 0xF8FF) return false;
    if (r >= 0xFFF9 && r <= 0xFFFB) return false;
    if ((r & 0xFFFE) == 0xFFFE) return false;
    if (r >= 0xF0000) return false;
    return true;
}

// foldRune maps a rune to one representative of its simple case-fold orbit.
char32_t foldRune(char32_t r) {
    if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
    switch (r) {
        case 0x212A: return 'k';     // KELVIN SIGN
        case 0x017F: return 's';     // LONG S
        case 0x212B: return 0xE5;    // ANGSTROM SIGN
        case 0x00B5: return 0x3BC;   // MICRO SIGN
        case 0x03C2: return 0x3C3;   // final sigma
        case 0x0178: return 0xFF;    // Y WITH DIAERESIS
        case 0x1E9E: return 0xDF;    // capital sharp s
        default: break;
    }
    if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 32;
    if (r >= 0x100 && r <= 0x137 && r != 0x130 && r != 0x131) return r | 1;
    if (r >= 0x139 && r <= 0x148) return (r & 1) ? r + 1 : r;
    if (r >= 0x14A && r <= 0x177) return r | 1;
    if (r >= 0x179 && r <= 0x17E) return (r & 1) ? r + 1 : r;
    if (r >= 0x391 && r <= 0x3A9 && r != 0x3A2) return r + 32;
    if (r >= 0x410 && r <= 0x42F) return r + 32;
    if (r >= 0x400 && r <= 0x40F) return r + 80;
    if (r >= 0xFF21 && r <= 0xFF3A) return r + 32;  // full-width Latin
    return r;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
    size_t start = 0, end = s.size();
    while (start < end) {
        size_t w;
        char32_t r = decodeRune(s, start, &w);
        if (r == kBadRune || !isSpaceRune(r)) break;
        start += w;
    }
    while (end > start) {
        size_t w;
        char32_t r = lastRune(s, end, &w);
        if (r == kBadRune || !isSpaceRune(r)) break;
        end -= w;
    }
    return s.substr(start, end - start);
}

std::string ToLowerAscii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        size_t wa, wb;
        char32_t ra = decodeRune(a, i, &wa);
        char32_t rb = decodeRune(b, j, &wb);
        if (ra == kBadRune || rb == kBadRune) {
            // Invalid bytes only match themselves.
            if (ra != rb || a[i] != b[j]) return false;
        } else if (ra != rb && foldRune(ra) != foldRune(rb)) {
            return false;
        }
        i += wa;
        j += wb;
    }
    return i == a.size() && j == b.size();
}

std::string Quote(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (size_t i = 0; i < s.size();) {
        size_t w;
        char32_t r = decodeRune(s, i, &w);
        if (r == kBadRune) {
            const auto b = static_cast<unsigned char>(s[i]);
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 0xF];
            i += 1;
            continue;
        }
        i += w;
        if (r == '"' || r == '\\') {
            out += '\\';
            out += static_cast<char>(r);
            continue;
        }
        if (isPrint(r)) {
            appendUtf8(out, r);
            continue;
        }
        switch (r) {
            case '\a': out += "\\a"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\v': out += "\\v"; continue;
            default: break;
        }
        if (r < ' ' || r == 0x7F) {
            out += "\\x";
            out += hex[(r >> 4) & 0xF];
            out += hex[r & 0xF];
        } else if (r < 0x10000) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(r >> shift) & 0xF];
        } else {
            out += "\\U";
            for (int shift = 28; shift >= 0; shift -= 4) out += hex[(r >> shift) & 0xF];
        }
    }
    out += '"';
    return out;
}

char32_t DecodeRune(std::string_view s, size_t i, size_t* width) { return decodeRune(s, i, width); }

bool IsSpace(char32_t r) { return isSpaceRune(r); }

std::optional<std::string> DecodeBase64Url(std::string_view in, bool tolerant) {
    if (!tolerant && in.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(in.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '-' || (tolerant && c == '+')) v = 62;
        else if (c == '_' || (tolerant && c == '/')) v = 63;
        else if (tolerant && c == '=') break;
        else return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace common

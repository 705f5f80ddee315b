#include "util/uuid.hpp"

#include "util/random.hpp"

namespace util {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string FormatUUID(const UUID& u) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < u.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[u[i] >> 4]);
        out.push_back(digits[u[i] & 0x0f]);
    }
    return out;
}

common::Result<std::string> NewUUID() {
    UUID u;
    if (auto err = FillRandom(u.data(), u.size())) return err;
    u[6] = static_cast<uint8_t>((u[6] & 0x0f) | 0x40);  // version 4
    u[8] = static_cast<uint8_t>((u[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return FormatUUID(u);
}

common::Result<UUID> ParseUUID(std::string_view text) {
    std::string_view s = text;
    bool hyphens = true;
    if (s.size() == 45 && s.substr(0, 9) == "urn:uuid:") {
        s.remove_prefix(9);
    } else if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
        s = s.substr(1, 36);
    } else if (s.size() == 32) {
        hyphens = false;
    } else if (s.size() != 36) {
        return common::Errorf("UUIDの長さが不正です: {}", text.size());
    }
    UUID u{};
    size_t pos = 0;
    for (size_t i = 0; i < u.size(); ++i) {
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
            if (s[pos] != '-') return common::Errorf("UUIDの形式が不正です: {}", text);
            ++pos;
        }
        int hi = hexValue(s[pos]), lo = hexValue(s[pos + 1]);
        if (hi < 0 || lo < 0) return common::Errorf("UUIDの形式が不正です: {}", text);
        u[i] = static_cast<uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    return u;
}

}  // namespace util

#include "util/uuid.hpp"

#include "common/text.hpp"
#include "util/random.hpp"

namespace util {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

common::Error formatError() { return common::Error::New("invalid UUID format"); }

// readDigits fills |u| from 32 digits at |digitPos| positions of |s|.
template <class Positions>
common::Error readDigits(std::string_view s, const Positions& digitPos, UUID& u) {
    for (size_t i = 0; i < u.size(); ++i) {
        int hi = hexValue(s[digitPos[i]]), lo = hexValue(s[digitPos[i] + 1]);
        if (hi < 0 || lo < 0) return formatError();
        u[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return {};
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
    static constexpr std::array<size_t, 16> kHyphenated{0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    static constexpr std::array<size_t, 16> kBare{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
    static constexpr std::string_view kUrn = "urn:uuid:";
    UUID u{};
    std::string_view s = text;
    switch (s.size()) {
        case 36:
            break;
        case 36 + 2:
            // The surrounding bytes are not looked at; braces are the usual pair.
            s = s.substr(1, 36);
            break;
        case 36 + 9:
            if (!common::EqualFold(s.substr(0, kUrn.size()), kUrn))
                return common::Errorf("invalid urn prefix: {}", common::Quote(s.substr(0, kUrn.size())));
            s.remove_prefix(kUrn.size());
            break;
        case 32:
            if (auto err = readDigits(s, kBare, u)) return err;
            return u;
        default:
            return common::Errorf("invalid UUID length: {}", text.size());
    }
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return formatError();
    if (auto err = readDigits(s, kHyphenated, u)) return err;
    return u;
}

common::Result<std::string> CanonicalUUID(std::string_view text) {
    auto u = ParseUUID(text);
    if (!u) return u.error();
    return FormatUUID(*u);
}

}  // namespace util

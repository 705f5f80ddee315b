// Small text helpers shared by every layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

// kInvalidRune is what DecodeRune yields for a byte that starts no valid
// UTF-8 sequence.
inline constexpr char32_t kInvalidRune = 0xFFFFFFFF;

// DecodeRune reads the UTF-8 sequence at |s[i]| and sets |*width| to its
// length. Overlong forms, surrogates, code points past U+10FFFF and cut-off
// sequences give kInvalidRune with width 1, so that byte stands alone.
char32_t DecodeRune(std::string_view s, size_t i, size_t* width);

// ValidRuneLen is the length of the valid UTF-8 sequence at |s[i]|, or 0.
inline size_t ValidRuneLen(std::string_view s, size_t i) {
    size_t w;
    return DecodeRune(s, i, &w) == kInvalidRune ? 0 : w;
}

// IsSpace reports Unicode white space: tab, LF, VT, FF, CR, space, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool IsSpace(char32_t r);

// TrimSpace removes leading and trailing Unicode white space (including tab,
// CR, LF, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000).
std::string_view TrimSpace(std::string_view s);

// ToLowerAscii lower-cases ASCII letters only.
std::string ToLowerAscii(std::string_view s);

// DecodeBase64Url decodes the URL-safe alphabet without padding, as tokens
// carry it: any other byte, or a length that leaves a stray character, fails.
// |tolerant| also takes the standard alphabet's '+' and '/', stops at '='
// and drops stray bits, for peers that encode less carefully.
std::optional<std::string> DecodeBase64Url(std::string_view in, bool tolerant = false);

// EqualFold compares under Unicode simple case folding (ASCII and the
// common Latin-1/Greek/Cyrillic ranges; other code points compare exactly).
bool EqualFold(std::string_view a, std::string_view b);

// Quote renders |s| double-quoted with Go-style escapes, as the "%q" verb does:
// \a \b \f \n \r \t \v \\ \" and \xNN for invalid UTF-8 or other control
// bytes, \u/\U for non-printable code points; printable UTF-8 stays as is.
std::string Quote(std::string_view s);

}  // namespace common

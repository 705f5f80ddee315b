// UUIDs: fresh version-4 values for the temporary tickets and new records,
// and the parser for UUID arguments that are sent in canonical form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace util {

using UUID = std::array<uint8_t, 16>;

// NewUUID returns a fresh random version-4 (RFC 4122 variant) UUID in its
// canonical 36-character lower-case form; it fails only when the random
// source does.
common::Result<std::string> NewUUID();

// FormatUUID renders |u| as 8-4-4-4-12 lower-case hexadecimal digits.
std::string FormatUUID(const UUID& u);

// ParseUUID reads, by length in bytes:
//   36  the 8-4-4-4-12 form;
//   38  that form with any one byte before and after it (normally braces);
//   45  that form after "urn:uuid:" in any letter case;
//   32  the 32 digits without hyphens.
// Hexadecimal letters may be of either case. Failures, with these exact
// texts: "invalid UUID length: N" (any other length, the empty text
// included), "invalid urn prefix: \"...\"" (the first nine bytes, quoted with
// escapes) and "invalid UUID format".
common::Result<UUID> ParseUUID(std::string_view text);

// CanonicalUUID is ParseUUID followed by FormatUUID: the text an argument
// parsed as a UUID is sent as.
common::Result<std::string> CanonicalUUID(std::string_view text);

}  // namespace util

// Version-4 UUIDs: the temporary tickets of the upload procedures.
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

// ParseUUID reads the canonical form (either case) and also accepts it inside
// braces, after "urn:uuid:", or as 32 digits without hyphens.
common::Result<UUID> ParseUUID(std::string_view text);

}  // namespace util

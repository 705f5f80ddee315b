// The program's version and the identification every backend request carries.
#pragma once

#include <string_view>

namespace for_local {

// kVersion is the program version carried in the identification header.
inline constexpr std::string_view kVersion = "1.0.0";

// kIdentification is the value of "x-qv-mcp-server" for this build.
inline constexpr std::string_view kIdentification = "local/windows/amd64/1.0.0";

static_assert(kIdentification.substr(sizeof("local/windows/amd64/") - 1) == kVersion);

}  // namespace for_local

// What this program was built for, as the version line names it. Kept out
// of platform.hpp, which nearly every file includes.
#pragma once

#include <string_view>

namespace platform {

// kTargetSystem and kTargetProcessor name what this program was built for
// (linux or windows; amd64 or arm64), as the version line shows them.
#if defined(_WIN32)
inline constexpr std::string_view kTargetSystem = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kTargetSystem = "darwin";
#elif defined(__linux__)
inline constexpr std::string_view kTargetSystem = "linux";
#else
inline constexpr std::string_view kTargetSystem = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kTargetProcessor = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kTargetProcessor = "arm64";
#else
inline constexpr std::string_view kTargetProcessor = "unknown";
#endif

}  // namespace platform

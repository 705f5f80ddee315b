// Environment readers: every setting of the process comes through these.
// Values are trimmed of Unicode white space; blank means "use the default".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace env {

// GetStringEnv returns the trimmed value, or |def| when it is empty.
std::string GetStringEnv(std::string_view name, std::string_view def);

// GetIntEnv parses the trimmed value with automatic base (0x, 0o, 0b, leading
// 0 for octal, underscores between digits). Blank gives |def| and no error; a
// parse failure gives |def| and the parse error.
struct IntValue { int64_t value; common::Error err; };
IntValue GetIntEnv(std::string_view name, int64_t def);

// GetInt64Env is GetIntEnv with plain decimal parsing.
IntValue GetInt64Env(std::string_view name, int64_t def);

struct BoolValue { bool value; common::Error err; };
// GetBoolEnv accepts 1 t T TRUE true True / 0 f F FALSE false False.
BoolValue GetBoolEnv(std::string_view name, bool def);

struct LookupValue { int64_t value; bool found; common::Error err; };
// LookupIntEnv: absent gives |def|, found=false; present (even empty) is
// parsed with automatic base.
LookupValue LookupIntEnv(std::string_view name, int64_t def);

// ParseIntAuto and ParseIntDecimal are the two integer grammars above.
common::Result<int64_t> ParseIntAuto(std::string_view text);
common::Result<int64_t> ParseIntDecimal(std::string_view text);

// Raw access to the process environment.
bool Lookup(std::string_view name, std::string* value);
std::string Get(std::string_view name);
void Set(std::string_view name, std::string_view value);
void Unset(std::string_view name);

}  // namespace env

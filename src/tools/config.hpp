// The backend base URL every tool call is sent under.
#pragma once

#include <string>

#include "common/error.hpp"

namespace tools {

// NORVAK_BASEURL is the raw (untrimmed) value of the environment variable,
// set by SetupEnv during setup and read-only afterwards.
extern std::string NORVAK_BASEURL;

// SetupEnv stores NORVAK_BASEURL; an empty value is an error.
common::Error SetupEnv();

}  // namespace tools

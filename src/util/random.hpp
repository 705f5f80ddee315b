// Secure random bytes for tickets and multipart boundaries.
#pragma once

#include <cstddef>

#include "common/error.hpp"

namespace util {

// FillRandom fills |n| bytes at |buf| from the kernel's secure random source.
common::Error FillRandom(void* buf, size_t n);

}  // namespace util

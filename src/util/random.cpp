/*
 * Forwards FillRandom to the platform layer and returns its error unchanged.
 */
#include "util/random.hpp"

#include "common/platform.hpp"

namespace util {

common::Error FillRandom(void* buf, size_t n) { return platform::FillRandom(buf, n); }

}  // namespace util

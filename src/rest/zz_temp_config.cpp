// Temporary definition until the own-base-URL module lands; dropped on merge.
#include "rest/config.hpp"

namespace rest {
std::string THIS_BASEURL;
}  // namespace rest

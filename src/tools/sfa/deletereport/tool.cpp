/*
 * Encodes the given parameters directly, with no request struct of its own.
 */
#include "tools/sfa/deletereport/tool.hpp"

namespace tools::sfa::deletereport {

common::Result<std::string> createRequestBodyWithParams(const Params& params) { return EncodeToData(params); }

}  // namespace tools::sfa::deletereport

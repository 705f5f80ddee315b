/*
 * Turns the order deletion arguments into the request body through EncodeToData.
 */
#include "tools/sfa/deleteorder/tool.hpp"

namespace tools::sfa::deleteorder {

common::Result<std::string> createRequestBodyWithParams(const Params& params) { return EncodeToData(params); }

}  // namespace tools::sfa::deleteorder

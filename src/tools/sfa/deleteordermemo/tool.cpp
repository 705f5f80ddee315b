/*
 * Encodes the arguments for deleting one order memo through EncodeToData.
 */
#include "tools/sfa/deleteordermemo/tool.hpp"

namespace tools::sfa::deleteordermemo {

common::Result<std::string> createRequestBodyWithParams(const Params& params) { return EncodeToData(params); }

}  // namespace tools::sfa::deleteordermemo

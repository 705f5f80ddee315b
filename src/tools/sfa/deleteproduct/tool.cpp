/*
 * Passes the product deletion arguments to EncodeToData to form the request body.
 */
#include "tools/sfa/deleteproduct/tool.hpp"

namespace tools::sfa::deleteproduct {

common::Result<std::string> createRequestBodyWithParams(const Params& params) { return EncodeToData(params); }

}  // namespace tools::sfa::deleteproduct

/*
 * Hands the three identifiers to EncodeDetail, with IDName supplying the name of the ID member.
 */
#include "tools/sfa/getproductdetail/tool.hpp"

namespace tools::sfa::getproductdetail {

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    return EncodeDetail<IDName>(params.productID, params.systemLinkageID, params.linkageIDValue);
}

}  // namespace tools::sfa::getproductdetail

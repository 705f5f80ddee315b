/*
 * Hands the three identifiers to EncodeDetail, with IDName supplying the name of the ID member.
 */
#include "tools/sfa/getorderdetail/tool.hpp"

namespace tools::sfa::getorderdetail {

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    return EncodeDetail<IDName>(params.orderID, params.systemLinkageID, params.linkageIDValue);
}

}  // namespace tools::sfa::getorderdetail

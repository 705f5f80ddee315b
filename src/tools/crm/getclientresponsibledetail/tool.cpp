/*
 * Passes the three identifying arguments to EncodeDetail, with IDName supplying the key for the
 * record's own ID.
 */
#include "tools/crm/getclientresponsibledetail/tool.hpp"

namespace tools::crm::getclientresponsibledetail {

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    return EncodeDetail<IDName>(params.clientResponsibleID, params.systemLinkageID, params.linkageIDValue);
}

}  // namespace tools::crm::getclientresponsibledetail

#include "tools/crm/getclientdetail/tool.hpp"

namespace tools::crm::getclientdetail {

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    return EncodeDetail<IDName>(params.clientID, params.systemLinkageID, params.linkageIDValue);
}

}  // namespace tools::crm::getclientdetail

/*
 * Encodes the client update's arguments as the backend request's JSON body.
 */
#include "tools/crm/updateclient/tool.hpp"

namespace tools::crm::updateclient {

common::Result<std::string> createRequestBodyWithParams(const Params& params) { return EncodeToData(params); }

}  // namespace tools::crm::updateclient

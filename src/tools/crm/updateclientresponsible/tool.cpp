/*
 * Encodes the client responsible update's arguments as the backend request's JSON body.
 */
#include "tools/crm/updateclientresponsible/tool.hpp"

namespace tools::crm::updateclientresponsible {

common::Result<std::string> createRequestBodyWithParams(const Params& params) { return EncodeToData(params); }

}  // namespace tools::crm::updateclientresponsible

/*
 * Encodes the client registration arguments unchanged as the body's toData object.
 */
#include "tools/crm/registerclient/tool.hpp"

namespace tools::crm::registerclient {

common::Result<std::string> createRequestBodyWithParams(const Params& params) { return EncodeToData(params); }

}  // namespace tools::crm::registerclient

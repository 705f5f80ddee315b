/*
 * Encodes the client responsible registration arguments unchanged as the body's toData object.
 */
#include "tools/crm/registerclientresponsible/tool.hpp"

namespace tools::crm::registerclientresponsible {

common::Result<std::string> createRequestBodyWithParams(const Params& params) { return EncodeToData(params); }

}  // namespace tools::crm::registerclientresponsible

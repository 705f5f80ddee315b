#include "tools/crm/deleteclient/tool.hpp"

namespace tools::crm::deleteclient {

common::Result<std::string> createRequestBodyWithParams(const Params& params) { return EncodeToData(params); }

}  // namespace tools::crm::deleteclient

#include "tools/sfa/updateordermemo/tool.hpp"

namespace tools::sfa::updateordermemo {

common::Result<std::string> createRequestBodyWithParams(const Params& params) { return EncodeToData(params); }

}  // namespace tools::sfa::updateordermemo

#include "tools/sfa/updateproduct/tool.hpp"

namespace tools::sfa::updateproduct {

Overrides Params::SchemaOverrides() { return {Override<Datetime>(DatetimeFragment("日時"))}; }

common::Result<std::string> createRequestBodyWithParams(const Params& params) { return EncodeToData(params); }

}  // namespace tools::sfa::updateproduct

#include "tools/sfa/updateorder/tool.hpp"

namespace tools::sfa::updateorder {

Overrides Params::SchemaOverrides() { return {Override<Datetime>(DatetimeFragment("日時"))}; }

common::Result<std::string> createRequestBodyWithParams(const Params& params) { return EncodeToData(params); }

}  // namespace tools::sfa::updateorder

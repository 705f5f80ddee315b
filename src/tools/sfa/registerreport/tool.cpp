/*
 * Pairs the report tool's date-time schema override with a body encoded directly from the
 * arguments.
 */
#include "tools/sfa/registerreport/tool.hpp"

namespace tools::sfa::registerreport {

Overrides Params::SchemaOverrides() { return {Override<Datetime>(DatetimeFragment("日時"))}; }

common::Result<std::string> createRequestBodyWithParams(const Params& params) { return EncodeToData(params); }

}  // namespace tools::sfa::registerreport

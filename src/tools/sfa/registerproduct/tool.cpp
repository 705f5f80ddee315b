/*
 * Gives the product tool its date-time schema override and encodes its argument record without
 * checking it.
 */
#include "tools/sfa/registerproduct/tool.hpp"

namespace tools::sfa::registerproduct {

Overrides Params::SchemaOverrides() { return {Override<Datetime>(DatetimeFragment("日時"))}; }

common::Result<std::string> createRequestBodyWithParams(const Params& params) { return EncodeToData(params); }

}  // namespace tools::sfa::registerproduct

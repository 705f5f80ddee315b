/*
 * Supplies the memo tool's date-time schema title and its request body, encoded straight from the
 * argument record.
 */
#include "tools/sfa/registerordermemo/tool.hpp"

namespace tools::sfa::registerordermemo {

Overrides Params::SchemaOverrides() { return {Override<Datetime>(DatetimeFragment("メモ日時"))}; }

common::Result<std::string> createRequestBodyWithParams(const Params& params) { return EncodeToData(params); }

}  // namespace tools::sfa::registerordermemo

/*
 * Turns client search arguments into the backend's JSON body: paging goes under
 * requiredConditions, the filters under optionalConditions.searchConditions, and Encode writes out
 * the whole.
 */
#include "tools/crm/getclientlist/tool.hpp"

namespace tools::crm::getclientlist {

Overrides Params::SchemaOverrides() { return {Override<util::Date>(DateFragment("日付"))}; }

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.param.requiredConditions.pagination = MakePagination(params.offset, params.limit);
    auto& s = req.param.optionalConditions.searchConditions;
    // A date that fails to convert ends the call before Encode runs, so no partly filled body is
    // returned.
    if (auto err = ConvertCreateUpdateDates(params, s)) return err;
    s.clientName = TextOrNull(params.clientName);
    s.prefectures = params.prefectures;
    s.address = TextOrNull(params.address);
    s.salesPersonDepartmentIDList = params.salesPersonDepartmentIDList;
    s.salesPersonUserIDList = params.salesPersonUserIDList;
    return Encode(req);
}

}  // namespace tools::crm::getclientlist

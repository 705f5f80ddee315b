/*
 * Maps client responsible search arguments onto the backend's JSON body, with paging under
 * requiredConditions and every filter under optionalConditions.searchConditions.
 */
#include "tools/crm/getclientresponsiblelist/tool.hpp"

namespace tools::crm::getclientresponsiblelist {

Overrides Params::SchemaOverrides() { return {Override<util::Date>(DateFragment("日付"))}; }

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.param.requiredConditions.pagination = MakePagination(params.offset, params.limit);
    auto& s = req.param.optionalConditions.searchConditions;
    // Handles all four dates at once; no later line sets them, so without this call the date
    // filters would be lost.
    if (auto err = ConvertCreateUpdateDates(params, s)) return err;
    s.clientResponsibleFamilyName = TextOrNull(params.clientResponsibleFamilyName);
    s.clientResponsibleFirstName = TextOrNull(params.clientResponsibleFirstName);
    // Lists are copied without a null form, because their OmitEmpty mark drops an empty one at
    // encoding.
    s.prefectures = params.prefectures;
    s.address = TextOrNull(params.address);
    s.salesPersonDepartmentIDList = params.salesPersonDepartmentIDList;
    s.salesPersonUserIDList = params.salesPersonUserIDList;
    s.tel1 = TextOrNull(params.tel1);
    s.tel2 = TextOrNull(params.tel2);
    s.mobile1 = TextOrNull(params.mobile1);
    s.mobile2 = TextOrNull(params.mobile2);
    s.email1 = TextOrNull(params.email1);
    s.email2 = TextOrNull(params.email2);
    return Encode(req);
}

}  // namespace tools::crm::getclientresponsiblelist

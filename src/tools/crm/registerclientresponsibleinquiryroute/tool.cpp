/*
 * Builds the body that registers one contact, joining a newly drawn record ID to the caller's four
 * values.
 */
#include "tools/crm/registerclientresponsibleinquiryroute/tool.hpp"

#include "util/uuid.hpp"

namespace tools::crm::registerclientresponsibleinquiryroute {

Overrides Params::SchemaOverrides() { return {Override<util::Date>(DateFragment("接触日"))}; }

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    auto id = util::NewUUID();
    // This check must come before *id is read, as a failed draw holds an error and no value.
    if (!id) return id.error();
    Req req;
    auto& info = req.param.toData.clientResponsibleInquiryRouteRegisterInfo;
    info.clientResponsibleInquiryRouteID = *id;
    info.clientResponsibleID = params.clientResponsibleID;
    info.inquiryRouteID = params.inquiryRouteID;
    // Takes the date's text without parsing it, so no date error can arise here.
    info.contactDate = params.contactDate.value;
    info.contactUserID = params.contactUserID;
    return Encode(req);
}

}  // namespace tools::crm::registerclientresponsibleinquiryroute

/*
 * Builds the card list body, naming the client responsible and the page in one conditions object.
 */
#include "tools/crm/getclientresponsiblebusinesscardlist/tool.hpp"

namespace tools::crm::getclientresponsiblebusinesscardlist {

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    auto& c = req.param.conditions;
    c.clientResponsibleID = TextOrNull(params.clientResponsibleID);
    // The argument defaults to 0, which stands for not given and is sent as null.
    c.systemLinkageID = PositiveOrNull(params.systemLinkageID);
    c.linkageIDValue = TextOrNull(params.linkageIDValue);
    c.pagination = MakePagination(params.offset, params.limit);
    return Encode(req);
}

}  // namespace tools::crm::getclientresponsiblebusinesscardlist

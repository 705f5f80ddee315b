/*
 * Builds the detail request by carrying each optional argument across, with only the report ID
 * parsed on the way.
 */
#include "tools/sfa/getreportdetail/tool.hpp"

#include "util/uuid.hpp"

namespace tools::sfa::getreportdetail {

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    // An absent ID skips parsing and stays unset, whereas an empty text still goes to the parser.
    if (params.reportID) {
        auto id = util::CanonicalUUID(*params.reportID);
        if (!id) return id.error();
        req.param.reportID = std::move(*id);
    }
    req.param.systemLinkageID = params.systemLinkageID;
    req.param.linkageIDValue = params.linkageIDValue;
    return Encode(req);
}

}  // namespace tools::sfa::getreportdetail

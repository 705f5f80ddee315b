/*
 * Builds the request for one page of a report's comments: paging goes in first, then the canonical
 * report ID, and the filled record is encoded last.
 */
#include "tools/sfa/getreportcommentlist/tool.hpp"

#include "util/uuid.hpp"

namespace tools::sfa::getreportcommentlist {

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.param.requiredConditions.pagination = MakePaginationKeepingLimit(params.offset, params.limit);
    auto id = util::CanonicalUUID(params.reportID);
    if (!id) return id.error();
    req.param.requiredConditions.reportID = std::move(*id);
    return Encode(req);
}

}  // namespace tools::sfa::getreportcommentlist

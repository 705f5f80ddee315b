/*
 * Moves the two flat IDs into the nested body and encodes it.
 */
#include "tools/sfa/deletereportcomment/tool.hpp"

namespace tools::sfa::deletereportcomment {

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    // Filled by position: both members are strings, so swapped IDs would still compile.
    req.param.toData.deleteReportCommentInfo = {params.reportID, params.reportCommentID};
    return Encode(req);
}

}  // namespace tools::sfa::deletereportcomment

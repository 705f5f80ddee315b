#include "tools/sfa/registerreportcomment/tool.hpp"

namespace tools::sfa::registerreportcomment {

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.param.toData.reportCommentRegisterInfo = {params.reportID, params.reportCommentContent};
    return Encode(req);
}

}  // namespace tools::sfa::registerreportcomment

#include "tools/organization/getorganizationlist/tool.hpp"

namespace tools::organization::getorganizationlist {

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.Param.Options.Pagination = MakePagination(params.offset, params.limit);
    return Encode(req);
}

}  // namespace tools::organization::getorganizationlist

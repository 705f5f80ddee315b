#include "tools/organization/getuserlist/tool.hpp"

namespace tools::organization::getuserlist {

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    auto& opt = req.Param.Options;
    opt.Pagination = MakePagination(params.offset, params.limit);
    opt.SearchKeyword = params.searchKeyword.items();
    opt.OrganizationID = params.organizationID;
    return Encode(req);
}

}  // namespace tools::organization::getuserlist

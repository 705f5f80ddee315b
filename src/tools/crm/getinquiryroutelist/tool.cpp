/*
 * Builds the inquiry route list body, with paging under conditions and the category filter under
 * options, null when no category is given.
 */
#include "tools/crm/getinquiryroutelist/tool.hpp"

namespace tools::crm::getinquiryroutelist {

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.param.conditions.pagination = MakePagination(params.offset, params.limit);
    req.param.options.inquiryRouteCategoryID = TextOrNull(params.inquiryRouteCategoryID);
    return Encode(req);
}

}  // namespace tools::crm::getinquiryroutelist

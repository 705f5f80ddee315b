/*
 * Builds the nested list request from flat arguments: the order ID is copied, offset and limit go
 * through MakePagination.
 */
#include "tools/sfa/getorderactivitylist/tool.hpp"

namespace tools::sfa::getorderactivitylist {

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.param.requiredConditions.orderID = params.orderID;
    req.param.requiredConditions.pagination = MakePagination(params.offset, params.limit);
    return Encode(req);
}

}  // namespace tools::sfa::getorderactivitylist

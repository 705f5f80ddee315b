/*
 * Turns the flat product search arguments into the nested request body. Paging and the plain
 * conditions are set first, then the four dates, where a bad one ends the build with an error.
 * Encoding happens only after all of them have converted.
 */
#include "tools/sfa/getproductlist/tool.hpp"

namespace tools::sfa::getproductlist {

Overrides Params::SchemaOverrides() { return {Override<util::Date>(DateFragment("日付"))}; }

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.param.requiredConditions.pagination = MakePagination(params.offset, params.limit);
    // A reference into req, so the values set through it are the ones encoded.
    auto& s = req.param.optionalConditions.searchConditions;
    s.productName = TextOrNull(params.productName);
    s.productCode = TextOrNull(params.productCode);
    s.salesPriceFrom = AmountOrNull(params.salesPriceFrom);
    s.salesPriceTo = AmountOrNull(params.salesPriceTo);
    s.costPriceFrom = AmountOrNull(params.costPriceFrom);
    s.costPriceTo = AmountOrNull(params.costPriceTo);
    s.subscriptionFlag = ValueOrNull(params.subscriptionFlag);
    s.subscriptionTermFrom = ValueOrNull(params.subscriptionTermFrom);
    s.subscriptionTermTo = ValueOrNull(params.subscriptionTermTo);
    s.useAsProposalProductFlag = ValueOrNull(params.useAsProposalProductFlag);
    // Copied without an OrNull helper: an empty list is left out of the body by its OmitEmpty
    // entry, not written as null.
    s.productFamily = params.productFamily;
    if (auto err = ConvertDates({{"createDateFrom", params.createDateFrom, s.createDateFrom},
                                 {"createDateTo", params.createDateTo, s.createDateTo},
                                 {"lastUpdateDateFrom", params.lastUpdateDateFrom, s.lastUpdateDateFrom},
                                 {"lastUpdateDateTo", params.lastUpdateDateTo, s.lastUpdateDateTo}}))
        return err;
    return Encode(req);
}

}  // namespace tools::sfa::getproductlist

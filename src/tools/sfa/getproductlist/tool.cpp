#include "tools/sfa/getproductlist/tool.hpp"

namespace tools::sfa::getproductlist {

std::optional<mcp::Tool> Tool;

Overrides overrides() { return {Override<util::Date>(DateFragment("日付"))}; }

void Init() { Tool = DefineTool<Params>(overrides(), kInfo.name, kInfo.description); }

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.param.requiredConditions.pagination = MakePagination(params.offset, params.limit);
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
    s.productFamily = params.productFamily;
    if (auto err = ConvertDates({{"createDateFrom", params.createDateFrom, s.createDateFrom},
                                 {"createDateTo", params.createDateTo, s.createDateTo},
                                 {"lastUpdateDateFrom", params.lastUpdateDateFrom, s.lastUpdateDateFrom},
                                 {"lastUpdateDateTo", params.lastUpdateDateTo, s.lastUpdateDateTo}}))
        return err;
    return Encode(req);
}

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return CallBackend(ctx, req, kInfo, createRequestBodyWithParams(params));
}

CatalogEntry Entry() { return MakeEntry<Params>(kInfo, Init, Tool, ToolHandler); }

}  // namespace tools::sfa::getproductlist

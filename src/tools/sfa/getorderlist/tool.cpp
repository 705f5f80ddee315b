/*
 * Turns the flat search arguments into the nested order search body. Paging goes under
 * requiredConditions, while texts, numbers and amounts are converted one by one into
 * searchConditions. Dates are converted last, and they are the one step before encoding that can
 * return an error in place of a body.
 */
#include "tools/sfa/getorderlist/tool.hpp"

namespace tools::sfa::getorderlist {

// The override is keyed on the type util::Date, so this one entry serves all ten date arguments.
Overrides Params::SchemaOverrides() { return {Override<util::Date>(DateFragment("日付"))}; }

common::Result<std::string> createRequestBodyWithParams(const Params& p) {
    Req req;
    req.param.requiredConditions.pagination = MakePagination(p.offset, p.limit);
    // This must stay a reference: the assignments below have to land in req, which is what gets
    // encoded.
    auto& s = req.param.optionalConditions.searchConditions;
    s.orderTemplateID = TextOrNull(p.orderTemplateID);
    s.orderName = TextOrNull(p.orderName);
    s.phase = ValueOrNull(p.phase);
    // This ID and the next two leave the flat form: orderClientID, for example, becomes
    // orderClient.clientID.
    s.orderClient.clientID = TextOrNull(p.orderClientID);
    s.proposalProduct.productID = TextOrNull(p.proposalProductID);
    s.orderParticipants.clientResponsibleID = TextOrNull(p.orderParticipantsClientResponsibleID);
    s.salesPersonID = TextOrNull(p.salesPersonID);
    s.salesDepartmentID = TextOrNull(p.salesDepartmentID);
    s.flowSalesAmountFrom = AmountOrNull(p.flowSalesAmountFrom);
    s.flowSalesAmountTo = AmountOrNull(p.flowSalesAmountTo);
    s.stockSalesAmountFrom = AmountOrNull(p.stockSalesAmountFrom);
    s.stockSalesAmountTo = AmountOrNull(p.stockSalesAmountTo);
    s.flowCostPriceTotalFrom = AmountOrNull(p.flowCostPriceTotalFrom);
    s.flowCostPriceTotalTo = AmountOrNull(p.flowCostPriceTotalTo);
    s.stockCostPriceTotalFrom = AmountOrNull(p.stockCostPriceTotalFrom);
    s.stockCostPriceTotalTo = AmountOrNull(p.stockCostPriceTotalTo);
    s.flowGrossProfitTotalFrom = AmountOrNull(p.flowGrossProfitTotalFrom);
    s.flowGrossProfitTotalTo = AmountOrNull(p.flowGrossProfitTotalTo);
    s.stockGrossProfitTotalFrom = AmountOrNull(p.stockGrossProfitTotalFrom);
    s.stockGrossProfitTotalTo = AmountOrNull(p.stockGrossProfitTotalTo);
    // Each row gives the argument name, the date as received and the member to fill. Row order
    // decides which error is returned: if nextTimeActionDateFrom and createDateTo are both bad,
    // the caller hears of nextTimeActionDateFrom.
    if (auto err = ConvertDates({
            {"nextTimeActionDateFrom", p.nextTimeActionDateFrom, s.nextTimeActionDateFrom},
            {"nextTimeActionDateTo", p.nextTimeActionDateTo, s.nextTimeActionDateTo},
            {"orderAcceptanceDueDateFrom", p.orderAcceptanceDueDateFrom, s.orderAcceptanceDueDateFrom},
            {"orderAcceptanceDueDateTo", p.orderAcceptanceDueDateTo, s.orderAcceptanceDueDateTo},
            {"orderAcceptanceOrLostDateFrom", p.orderAcceptanceOrLostDateFrom, s.orderAcceptanceOrLostDateFrom},
            {"orderAcceptanceOrLostDateTo", p.orderAcceptanceOrLostDateTo, s.orderAcceptanceOrLostDateTo},
            {"createDateFrom", p.createDateFrom, s.createDateFrom},
            {"createDateTo", p.createDateTo, s.createDateTo},
            {"lastUpdateDateFrom", p.lastUpdateDateFrom, s.lastUpdateDateFrom},
            {"lastUpdateDateTo", p.lastUpdateDateTo, s.lastUpdateDateTo},
        }))
        return err;
    return Encode(req);
}

}  // namespace tools::sfa::getorderlist

#include "tools/crm/getclientresponsiblelist/tool.hpp"

namespace tools::crm::getclientresponsiblelist {

std::optional<mcp::Tool> Tool;

Overrides overrides() { return {Override<util::Date>(DateFragment("日付"))}; }

void Init() { Tool = DefineTool<Params>(overrides(), kInfo.name, kInfo.description); }

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.param.requiredConditions.pagination = MakePagination(params.offset, params.limit);
    auto& s = req.param.optionalConditions.searchConditions;
    if (auto err = ConvertCreateUpdateDates(params, s)) return err;
    s.clientResponsibleFamilyName = TextOrNull(params.clientResponsibleFamilyName);
    s.clientResponsibleFirstName = TextOrNull(params.clientResponsibleFirstName);
    s.prefectures = params.prefectures;
    s.address = TextOrNull(params.address);
    s.salesPersonDepartmentIDList = params.salesPersonDepartmentIDList;
    s.salesPersonUserIDList = params.salesPersonUserIDList;
    s.tel1 = TextOrNull(params.tel1);
    s.tel2 = TextOrNull(params.tel2);
    s.mobile1 = TextOrNull(params.mobile1);
    s.mobile2 = TextOrNull(params.mobile2);
    s.email1 = TextOrNull(params.email1);
    s.email2 = TextOrNull(params.email2);
    return Encode(req);
}

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return CallBackend(ctx, req, kInfo, createRequestBodyWithParams(params));
}

CatalogEntry Entry() { return MakeEntry<Params>(kInfo, Init, Tool, ToolHandler); }

}  // namespace tools::crm::getclientresponsiblelist

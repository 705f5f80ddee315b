#include "tools/crm/getclientlist/tool.hpp"

namespace tools::crm::getclientlist {

std::optional<mcp::Tool> Tool;

Overrides overrides() { return {Override<util::Date>(DateFragment("日付"))}; }

void Init() { Tool = DefineTool<Params>(overrides(), kInfo.name, kInfo.description); }

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.param.requiredConditions.pagination = MakePagination(params.offset, params.limit);
    auto& s = req.param.optionalConditions.searchConditions;
    if (auto err = ConvertCreateUpdateDates(params, s)) return err;
    s.clientName = TextOrNull(params.clientName);
    s.prefectures = params.prefectures;
    s.address = TextOrNull(params.address);
    s.salesPersonDepartmentIDList = params.salesPersonDepartmentIDList;
    s.salesPersonUserIDList = params.salesPersonUserIDList;
    return Encode(req);
}

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return CallBackend(ctx, req, kInfo, createRequestBodyWithParams(params));
}

CatalogEntry Entry() { return MakeEntry<Params>(kInfo, Init, Tool, ToolHandler); }

}  // namespace tools::crm::getclientlist

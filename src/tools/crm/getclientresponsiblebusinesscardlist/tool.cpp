#include "tools/crm/getclientresponsiblebusinesscardlist/tool.hpp"

namespace tools::crm::getclientresponsiblebusinesscardlist {

std::optional<mcp::Tool> Tool;

void Init() { Tool = DefineTool<Params>({}, kInfo.name, kInfo.description); }

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    auto& c = req.param.conditions;
    c.clientResponsibleID = TextOrNull(params.clientResponsibleID);
    c.systemLinkageID = PositiveOrNull(params.systemLinkageID);
    c.linkageIDValue = TextOrNull(params.linkageIDValue);
    c.pagination = MakePagination(params.offset, params.limit);
    return Encode(req);
}

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return CallBackend(ctx, req, kInfo, createRequestBodyWithParams(params));
}

CatalogEntry Entry() { return MakeEntry<Params>(kInfo, Init, Tool, ToolHandler); }

}  // namespace tools::crm::getclientresponsiblebusinesscardlist

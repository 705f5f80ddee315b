#include "tools/organization/getuserlist/tool.hpp"

namespace tools::organization::getuserlist {

std::optional<mcp::Tool> Tool;

void Init() { Tool = DefineTool<Params>({}, kInfo.name, kInfo.description); }

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    auto& opt = req.Param.Options;
    opt.Pagination = MakePagination(params.offset, params.limit);
    opt.SearchKeyword = params.searchKeyword.items();
    opt.OrganizationID = params.organizationID;
    return Encode(req);
}

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return CallBackend(ctx, req, kInfo, createRequestBodyWithParams(params));
}

CatalogEntry Entry() { return MakeEntry<Params>(kInfo, Init, Tool, ToolHandler); }

}  // namespace tools::organization::getuserlist

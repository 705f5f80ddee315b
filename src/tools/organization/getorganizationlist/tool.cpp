#include "tools/organization/getorganizationlist/tool.hpp"

namespace tools::organization::getorganizationlist {

std::optional<mcp::Tool> Tool;

void Init() { Tool = DefineTool<Params>({}, kInfo.name, kInfo.description); }

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.Param.Options.Pagination = MakePagination(params.offset, params.limit);
    return Encode(req);
}

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return CallBackend(ctx, req, kInfo, createRequestBodyWithParams(params));
}

CatalogEntry Entry() { return MakeEntry<Params>(kInfo, Init, Tool, ToolHandler); }

}  // namespace tools::organization::getorganizationlist

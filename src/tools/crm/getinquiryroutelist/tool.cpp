#include "tools/crm/getinquiryroutelist/tool.hpp"

namespace tools::crm::getinquiryroutelist {

std::optional<mcp::Tool> Tool;

void Init() { Tool = DefineTool<Params>({}, kInfo.name, kInfo.description); }

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.param.conditions.pagination = MakePagination(params.offset, params.limit);
    req.param.options.inquiryRouteCategoryID = TextOrNull(params.inquiryRouteCategoryID);
    return Encode(req);
}

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return CallBackend(ctx, req, kInfo, createRequestBodyWithParams(params));
}

CatalogEntry Entry() { return MakeEntry<Params>(kInfo, Init, Tool, ToolHandler); }

}  // namespace tools::crm::getinquiryroutelist

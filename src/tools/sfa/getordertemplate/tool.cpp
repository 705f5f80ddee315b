#include "tools/sfa/getordertemplate/tool.hpp"

namespace tools::sfa::getordertemplate {

std::optional<mcp::Tool> Tool;

void Init() { Tool = DefineTool<Params>({}, kInfo.name, kInfo.description); }

QueryValues createQueryWithParams(const Params& params) { return {{"orderTemplateID", {params.orderTemplateID}}}; }

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return CallBackendQuery(ctx, req, kInfo, createQueryWithParams(params));
}

CatalogEntry Entry() { return MakeEntry<Params>(kInfo, Init, Tool, ToolHandler); }

}  // namespace tools::sfa::getordertemplate

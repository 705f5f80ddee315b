#include "tools/sfa/getreporttemplate/tool.hpp"

namespace tools::sfa::getreporttemplate {

std::optional<mcp::Tool> Tool;

void Init() { Tool = DefineTool<Params>({}, kInfo.name, kInfo.description); }

QueryValues createQuery(const Params& params) { return {{"reportTemplateID", {params.reportTemplateID}}}; }

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return CallBackendQuery(ctx, req, kInfo, createQuery(params));
}

CatalogEntry Entry() { return MakeEntry<Params>(kInfo, Init, Tool, ToolHandler); }

}  // namespace tools::sfa::getreporttemplate

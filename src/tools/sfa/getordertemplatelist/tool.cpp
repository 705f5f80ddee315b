/*
 * Registers and serves a read without arguments; Entry ties the parts together for the catalog.
 */
#include "tools/sfa/getordertemplatelist/tool.hpp"

namespace tools::sfa::getordertemplatelist {

// Empty until Init has run.
std::optional<mcp::Tool> Tool;

void Init() { Tool = DefineTool<Params>({}, kInfo.name, kInfo.description); }

// The parameters stay unnamed because there is nothing to send.
CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params&) {
    return CallBackend(ctx, req, kInfo);
}

CatalogEntry Entry() { return MakeEntry<Params>(kInfo, Init, Tool, ToolHandler); }

}  // namespace tools::sfa::getordertemplatelist

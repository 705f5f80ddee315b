/*
 * Defines the order registration tool and its catalog entry; a call encodes the arguments whole
 * and hands the result to the backend call.
 */
#include "tools/sfa/registerorder/tool.hpp"

namespace tools::sfa::registerorder {

// Empty until Init assigns it, so its value must not be read before then.
std::optional<mcp::Tool> Tool;

Overrides overrides() { return {Override<Datetime>(DatetimeFragment("日時"))}; }

void Init() { Tool = DefineTool<Params>(overrides(), kInfo.name, kInfo.description); }

common::Result<std::string> createRequestBodyWithParams(const Params& params) { return EncodeToData(params); }

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return CallBackend(ctx, req, kInfo, createRequestBodyWithParams(params));
}

CatalogEntry Entry() { return MakeEntry<Params>(kInfo, Init, Tool, ToolHandler); }

}  // namespace tools::sfa::registerorder

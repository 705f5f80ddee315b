#include "tools/chat/deletetalk/tool.hpp"

namespace tools::chat::deletetalk {

std::optional<mcp::Tool> Tool;

void Init() { Tool = DefineTool<Params>({}, kInfo.name, kInfo.description); }

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.Param.ToData.TalkID = params.talkId;
    return Encode(req);
}

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return CallBackend(ctx, req, kInfo, createRequestBodyWithParams(params));
}

CatalogEntry Entry() { return MakeEntry<Params>(kInfo, Init, Tool, ToolHandler); }

}  // namespace tools::chat::deletetalk

#include "tools/chat/updatetalkmember/tool.hpp"

namespace tools::chat::updatetalkmember {

std::optional<mcp::Tool> Tool;

void Init() { Tool = DefineTool<Params>({}, kInfo.name, kInfo.description); }

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.Param.ToData.TalkID = params.talkId;
    req.Param.ToData.UtilizationControl.Member.UserList = params.userList;
    req.Param.ToData.UtilizationControl.Member.OrganizationList = params.organizationList;
    return Encode(req);
}

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return CallBackend(ctx, req, kInfo, createRequestBodyWithParams(params));
}

CatalogEntry Entry() { return MakeEntry<Params>(kInfo, Init, Tool, ToolHandler); }

}  // namespace tools::chat::updatetalkmember

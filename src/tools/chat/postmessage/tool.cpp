#include "tools/chat/postmessage/tool.hpp"

namespace tools::chat::postmessage {

std::optional<mcp::Tool> Tool;

void Init() { Tool = DefineTool<Params>({}, kInfo.name, kInfo.description); }

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    auto& to = req.Param.ToData;
    to.TalkID = params.talkId;
    for (const auto& m : params.mentionList) to.MentionList.push_back({m.mentionString, m.loginId});
    to.ReplyMessageID = params.replyMessageId;
    to.MessageData.Text = params.text;
    to.MessageData.OgpLinkList = params.ogpLinkList.items();
    to.RecordReadFlag = params.recordReadFlag;
    return Encode(req);
}

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return CallBackend(ctx, req, kInfo, createRequestBodyWithParams(params));
}

CatalogEntry Entry() { return MakeEntry<Params>(kInfo, Init, Tool, ToolHandler); }

}  // namespace tools::chat::postmessage

#include "tools/chat/postmessage/tool.hpp"

namespace tools::chat::postmessage {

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

}  // namespace tools::chat::postmessage

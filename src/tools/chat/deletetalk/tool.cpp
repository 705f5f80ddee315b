#include "tools/chat/deletetalk/tool.hpp"

namespace tools::chat::deletetalk {

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.Param.ToData.TalkID = params.talkId;
    return Encode(req);
}

}  // namespace tools::chat::deletetalk

#include "tools/chat/gettalkinfo/tool.hpp"

namespace tools::chat::gettalkinfo {

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.Param.Conditions.TalkID = params.talkId;
    return Encode(req);
}

}  // namespace tools::chat::gettalkinfo

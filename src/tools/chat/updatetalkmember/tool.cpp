#include "tools/chat/updatetalkmember/tool.hpp"

namespace tools::chat::updatetalkmember {

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.Param.ToData.TalkID = params.talkId;
    req.Param.ToData.UtilizationControl.Member.UserList = params.userList;
    req.Param.ToData.UtilizationControl.Member.OrganizationList = params.organizationList;
    return Encode(req);
}

}  // namespace tools::chat::updatetalkmember

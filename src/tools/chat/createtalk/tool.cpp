#include "tools/chat/createtalk/tool.hpp"

#include "util/filepath.hpp"

namespace tools::chat::createtalk {

Overrides Params::SchemaOverrides() {
    return {
        Override<OsType>(OsTypeFragment()),
        Override<TalkLabelColor>(TalkLabelColorFragment("トークのラベル色")),
    };
}

namespace {

Req document(const Params& params, bool withIcon) {
    Req req;
    req.Talk.Properties.TalkName = params.talkName;
    req.Talk.Properties.TalkDescription = params.talkDescription;
    req.Talk.Properties.TalkLabel = TextOrNull(params.talkLabelColor.value);
    if (withIcon) req.Talk.TalkIconFileName = util::BaseName(params.talkIconFilePath);
    req.Talk.TalkTagList = params.talkTags;
    req.UtilizationControl.Member.UserList = params.userList;
    req.UtilizationControl.Member.OrganizationList = params.organizationList;
    return req;
}

}  // namespace

common::Result<std::string> createMultipartBodyWithParams(const Params& params) {
    return EncodeControl(document(params, true));
}

common::Result<DirectBody> createMultipartBodyWithNoIconParams(const Params& params) {
    auto doc = EncodeControl(document(params, false));
    if (!doc) return doc.error();
    return DirectMultipartBody(*doc, true);
}

std::string createCurlCommand(const Params& params, const Context& ctx, std::string_view ticket) {
    return CurlCommand(ctx, params.osType, ticket, kProcedure, {{"Original", params.talkIconFilePath, ""}});
}

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    if (PathIsBlank(params.talkIconFilePath))
        return PostDirect(ctx, req, kInfo, createMultipartBodyWithNoIconParams(params));
    Issuance issuance;
    issuance.paths = {{"talkIconFilePath", params.talkIconFilePath}};
    issuance.osType = params.osType.value;
    issuance.controlDocument = [&] { return createMultipartBodyWithParams(params); };
    issuance.command = [&](const std::string& ticket) { return createCurlCommand(params, ctx, ticket); };
    issuance.procedure = kProcedure;
    return IssueProcedure(ctx, req, issuance);
}

}  // namespace tools::chat::createtalk

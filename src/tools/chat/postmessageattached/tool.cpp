#include "tools/chat/postmessageattached/tool.hpp"

namespace tools::chat::postmessageattached {

Overrides Params::SchemaOverrides() { return {Override<OsType>(OsTypeFragment())}; }

namespace {

FileMessage message(const Params& p) {
    return FileMessage{.osType = p.osType,
                       .talkID = p.talkID,
                       .replyMessageID = p.replyMessageID,
                       .pathArgument = "filePath",
                       .path = p.filePath,
                       .recordReadFlag = p.recordReadFlag,
                       .thumbnailImagePath = p.thumbnailImagePath};
}

}  // namespace

common::Result<std::string> createMultipartBodyWithParams(const Params& params) {
    return FileMessageDocument(message(params));
}

std::string createCurlCommand(const Params& params, const Context& ctx, std::string_view ticket) {
    return FileMessageCommand(ctx, message(params), kKind, ticket);
}

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return IssueFileMessage(ctx, req, message(params), kKind);
}

}  // namespace tools::chat::postmessageattached

#include "tools/chat/postmessagelocation/tool.hpp"

#include "util/filepath.hpp"

namespace tools::chat::postmessagelocation {

Overrides Params::SchemaOverrides() { return {Override<OsType>(OsTypeFragment())}; }

namespace {

Req document(const Params& params, bool withMapImage) {
    Req req;
    req.TalkID = params.talkID;
    req.ReplyMessageID = params.replyMessageID;
    auto& c = req.MessageData.Coordinates;
    c.Latitude = params.latitude;
    c.Longitude = params.longitude;
    c.Altitude = params.altitude;
    c.Accuracy = params.accuracy;
    req.MessageData.AddressText = params.addressText;
    if (withMapImage) req.MessageData.FileName = util::BaseName(params.filePath);
    req.MessageData.HasMapImage = withMapImage;
    req.RecordReadFlag = params.recordReadFlag;
    return req;
}

}  // namespace

common::Result<std::string> createMultipartBodyWithParams(const Params& params) {
    return EncodeControl(document(params, true));
}

common::Result<DirectBody> createMultipartBodyWithNoImageParams(const Params& params) {
    auto doc = EncodeControl(document(params, false));
    if (!doc) return doc.error();
    return DirectMultipartBody(*doc, false);
}

std::string createCurlCommand(const Params& params, const Context& ctx, std::string_view ticket) {
    return CurlCommand(ctx, params.osType, ticket, kProcedure, {{"Original", params.filePath, kMapImageDefaultType}});
}

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    if (PathIsBlank(params.filePath))
        return PostDirect(ctx, req, kInfo, createMultipartBodyWithNoImageParams(params));
    Issuance issuance;
    issuance.paths = {{"filePath", params.filePath, kMapImageDefaultType}};
    issuance.osType = params.osType.value;
    issuance.controlDocument = [&] { return createMultipartBodyWithParams(params); };
    issuance.command = [&](const std::string& ticket) { return createCurlCommand(params, ctx, ticket); };
    issuance.procedure = kProcedure;
    return IssueProcedure(ctx, req, issuance);
}

}  // namespace tools::chat::postmessagelocation

// postMessageAttachedProcedure: returns the procedure that posts a message with an attached file.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "rest/relay_routes.hpp"
#include "tools/chat/procedure.hpp"
#include "tools/handler.hpp"

namespace tools::chat::postmessageattached {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "postMessageAttachedProcedure",
    .description = "添付ファイルを投稿するための手順を取得する。",
    .group = "chat",
    .operation = "update",
    .path = rest::kPostMessageAttachedRoute.apiPath,
    .method = "POST",
    .contentType = "multipart/form-data",
};

// kKind holds the procedure's texts, relay route and the Original part's default type.
inline constexpr FileMessageKind kKind{
    .procedure =
        {
            .heading = "添付ファイル付きメッセージを投稿するには以下の手順を実行してください。",
            .controlFile = "post-message-attached.json",
            .relayPath = rest::kPostMessageAttachedRoute.routePath,
        },
    .originalDefaultType = "application/octet-stream",
    .checkFailureLog = "",
};

using OsType = chat::OsType;

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    OsType osType;
    std::string talkID;
    std::string replyMessageID;
    std::string filePath;
    bool recordReadFlag = false;
    std::string thumbnailImagePath;

    static constexpr auto Fields() {
        return std::tuple{
            F("osType", &Params::osType, "OSの種類"),
            F("talkID", &Params::talkID, "トークID (UUID)"),
            F("replyMessageID", &Params::replyMessageID, OmitEmpty, "返信対象のメッセージID (UUID)"),
            F("filePath", &Params::filePath, "添付ファイルパス"),
            F("recordReadFlag", &Params::recordReadFlag, OmitEmpty, "メッセージの閲覧状況を記録するか"),
            F("thumbnailImagePath", &Params::thumbnailImagePath, OmitEmpty, "サムネイル画像のファイルパス"),
        };
    }

    // SchemaOverrides are the schema override of OsType.
    static Overrides SchemaOverrides();
};

// Req is the control document.
using Req = FileMessageReq;

// createMultipartBodyWithParams is the control document.
common::Result<std::string> createMultipartBodyWithParams(const Params& params);

// createCurlCommand is the command that uploads the file under |ticket|.
std::string createCurlCommand(const Params& params, const Context& ctx, std::string_view ticket);

// ToolHandler returns the procedure.
CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params);

}  // namespace tools::chat::postmessageattached

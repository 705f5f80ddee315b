#include "tools/chat/procedure.hpp"

#include <fmt/format.h>

#include "common/logging.hpp"
#include "common/text.hpp"
#include "rest/access_token.hpp"
#include "rest/access_token_check.hpp"
#include "rest/config.hpp"
#include "util/filepath.hpp"
#include "util/mime.hpp"
#include "util/multipart.hpp"
#include "util/uuid.hpp"

namespace tools::chat {

Fragment OsTypeFragment() {
    return Fragment{.type = "string", .title = "OSタイプ", .enumValues = {"windows", "linux", "darwin"}, .format = ""};
}

common::Error CheckPath(const PathArgument& arg) {
    // Inside the command's double quotes these would end the quoting, expand
    // (sh: backtick, $; cmd: %) or break the line.
    for (char c : arg.path) {
        std::string_view what;
        switch (c) {
            case '"': what = "\""; break;
            case '`': what = "`"; break;
            case '$': what = "$"; break;
            case '%': what = "%"; break;
            case '\r': what = "CR"; break;
            case '\n': what = "LF"; break;
            default: continue;
        }
        return common::Errorf("{}に使用できない文字({})が含まれています。", arg.name, what);
    }
    return {};
}

std::string_view CurlProgram(const OsType& os) { return os.value == "windows" ? "curl.exe" : "curl"; }

std::string FilePartArgument(const FilePart& part) {
    std::string type = util::TypeOfPath(part.path);
    if (type.empty()) type = std::string(part.defaultType);
    if (type.empty()) return fmt::format("-F \"{}=\"", part.name);
    return fmt::format("-F \"{}=@{};type={}\"", part.name, part.path, type);
}

std::string CurlCommand(const OsType& os, std::string_view ticket, const Procedure& proc,
                        const std::vector<FilePart>& parts) {
    std::string cmd = fmt::format("{} -X POST -H \"x-norvak-access-token: {}\" -F \"Control=@{};type=application/json\"",
                                  CurlProgram(os), ticket, proc.controlFile);
    for (const auto& part : parts) {
        cmd += ' ';
        cmd += FilePartArgument(part);
    }
    cmd += fmt::format(" \"{}{}\"", rest::THIS_BASEURL, proc.relayPath);
    return cmd;
}

std::string ProcedureText(const Procedure& proc, std::string_view controlDocument, std::string_view command) {
    std::string t;
    t += proc.heading;
    t += "\n1. 以下のJSONをファイルに出力してください。";
    t += fmt::format("例としてファイル名を{}とします。\n", proc.controlFile);
    t += "```\n";
    t += controlDocument;
    t += "\n```\n\n2. 以下のコマンドを実行します。\n```\n";
    t += command;
    t += "\n```\n";
    return t;
}

common::Error ControlDocumentError(const common::Error& cause) {
    return common::WrapErrorf(cause, "MultipartのControlパートに書き込むJSONの作成に失敗: {}", cause.message());
}

CallResult IssueProcedure(const mcp::CallRequest& req, const Issuance& issuance) {
    for (const auto& p : issuance.paths)
        if (auto err = CheckPath(p)) return err;
    auto doc = issuance.controlDocument();
    if (!doc) return doc.error();
    auto token = ExtractAccessToken(req);
    if (!token) return token.error();
    auto ticket = util::NewUUID();
    if (!ticket) return ticket.error();
    if (auto err = rest::CheckAccessToken(*token)) {
        if (!issuance.checkFailureLog.empty()) logging::Error->Logf(issuance.checkFailureLog, err);
        return err;
    }
    rest::SetAccessToken(*ticket, *token);
    return mcp::CallToolResult::Text(ProcedureText(issuance.procedure, *doc, issuance.command(*ticket)));
}

common::Result<DirectBody> DirectMultipartBody(std::string_view controlDocument, bool emptyOriginal) {
    auto w = util::MultipartWriter::New();
    if (!w) return w.error();
    if (auto err = w->CreateFormField("Control"))
        return common::WrapErrorf(err, "MultipartのControlパートの作成に失敗: {}", err.message());
    if (auto err = w->Write(controlDocument))
        return common::WrapErrorf(err, "MultipartのControlパートの書込に失敗: {}", err.message());
    if (emptyOriginal) {
        if (auto err = w->CreateFormFile("Original", ""))
            return common::WrapErrorf(err, "MultipartのOriginalパートの作成に失敗: {}", err.message());
    }
    if (auto err = w->Close()) return err;
    DirectBody out;
    out.contentType = w->FormDataContentType();
    out.body = w->TakeBody();
    return out;
}

CallResult PostDirect(const Context& ctx, const mcp::CallRequest& req, const ToolInfo& info,
                      const common::Result<DirectBody>& body) {
    if (!body) return body.error();
    // The row names the media type; the body's own carries its boundary.
    return HandleToolRequest(ctx, req, info.path, info.method, body->contentType, body->body);
}

bool PathIsBlank(std::string_view path) { return common::TrimSpace(path).empty(); }

common::Result<std::string> FileMessageDocument(const FileMessage& m) {
    FileMessageReq doc;
    doc.TalkID = m.talkID;
    doc.ReplyMessageID = m.replyMessageID;
    doc.FileName = util::BaseName(m.path);
    doc.HasThumbnail = !m.thumbnailImagePath.empty();
    doc.RecordReadFlag = m.recordReadFlag;
    return EncodeControl(doc);
}

std::string FileMessageCommand(const FileMessage& m, const FileMessageKind& kind, std::string_view ticket) {
    std::vector<FilePart> parts{{"Original", m.path, kind.originalDefaultType}};
    if (!m.thumbnailImagePath.empty()) parts.push_back({"Thumbnail", m.thumbnailImagePath, ""});
    return CurlCommand(m.osType, ticket, kind.procedure, parts);
}

CallResult IssueFileMessage(const mcp::CallRequest& req, const FileMessage& m, const FileMessageKind& kind) {
    Issuance issuance;
    issuance.paths = {{m.pathArgument, m.path}};
    if (!m.thumbnailImagePath.empty()) issuance.paths.push_back({"thumbnailImagePath", m.thumbnailImagePath});
    issuance.controlDocument = [&] { return FileMessageDocument(m); };
    issuance.command = [&](const std::string& ticket) { return FileMessageCommand(m, kind, ticket); };
    issuance.procedure = kind.procedure;
    issuance.checkFailureLog = kind.checkFailureLog;
    return IssueProcedure(req, issuance);
}

}  // namespace tools::chat

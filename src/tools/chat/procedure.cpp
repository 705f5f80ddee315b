#include "tools/chat/procedure.hpp"

#include <fmt/format.h>

#include "common/logging.hpp"
#include "common/text.hpp"
#include "rest/access_token.hpp"
#include "rest/access_token_check.hpp"
#include "util/caller_token.hpp"
#include "util/filepath.hpp"
#include "util/mime.hpp"
#include "util/multipart.hpp"
#include "util/uuid.hpp"

namespace tools::chat {

Fragment OsTypeFragment() {
    return Fragment{.type = "string", .title = "OSタイプ", .enumValues = {"windows", "linux", "darwin"}, .format = ""};
}

namespace {

// refusedRune names a character that a path may not hold, or gives "".
// Inside the command's double quotes these would end the quoting (the
// typographic double quotes do in PowerShell), expand (sh: backtick, $ and
// the history mark !; PowerShell: backtick, $; cmd: %, and ! under delayed
// expansion) or break the line; ";" and "," start a further parameter or
// file in curl's -F value (";headers=@file" would send a local file's lines
// as part headers); control characters are never part of an honest path.
std::string refusedRune(char32_t r) {
    switch (r) {
        case '"': return "\"";
        case '`': return "`";
        case '$': return "$";
        case '%': return "%";
        case '!': return "!";
        case ';': return ";";
        case ',': return ",";
        case 0x201C: return "“ U+201C";
        case 0x201D: return "” U+201D";
        case 0x201E: return "„ U+201E";
        case '\0': return "NUL";
        case '\r': return "CR";
        case '\n': return "LF";
        default: break;
    }
    if (r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0x2028 || r == 0x2029) return fmt::format("U+{:04X}", static_cast<uint32_t>(r));
    return "";
}

}  // namespace

common::Error CheckPath(const PathArgument& arg) {
    auto refuse = [&](std::string_view what) {
        return common::Errorf("{}に使用できない文字({})が含まれています。", arg.name, what);
    };
    const std::string_view path = arg.path;
    for (size_t i = 0; i < path.size();) {
        size_t width = 1;
        const char32_t r = common::DecodeRune(path, i, &width);
        if (r == common::kInvalidRune) return refuse("不正なUTF-8");
        if (auto what = refusedRune(r); !what.empty()) return refuse(what);
        i += width;
    }
    // curl drops blanks around the file name, and reads standard input for
    // "-": either way it would upload something other than the path names.
    // A path whose part carries no file (no known or default type) is not
    // written, so neither matters then.
    if (util::TypeOfPath(path).empty() && arg.defaultType.empty()) return {};
    if (!path.empty() && (path.front() == ' ' || path.back() == ' ')) return refuse("先頭または末尾の空白");
    if (path == "-") return refuse("標準入力を表す-");
    return {};
}

common::Error CheckPathForShell(const PathArgument& arg, std::string_view osType) {
    if (osType == "windows") return {};
    // A part that carries no file does not write its path.
    if (util::TypeOfPath(arg.path).empty() && arg.defaultType.empty()) return {};
    if (arg.path.find("\\\\") == std::string_view::npos) return {};
    return common::Errorf("{}に使用できない文字({})が含まれています。", arg.name, "\\\\");
}

std::string_view CurlProgram(const OsType& os) { return os.value == "windows" ? "curl.exe" : "curl"; }

std::string FilePartArgument(const FilePart& part) {
    std::string type = util::TypeOfPath(part.path);
    if (type.empty()) type = std::string(part.defaultType);
    if (type.empty()) return fmt::format("-F \"{}=\"", part.name);
    return fmt::format("-F \"{}=@{};type={}\"", part.name, part.path, type);
}

std::string CurlCommand(const Context& ctx, const OsType& os, std::string_view ticket, const Procedure& proc,
                        const std::vector<FilePart>& parts) {
    std::string cmd = fmt::format("{} -X POST -H \"x-norvak-access-token: {}\" -F \"Control=@{};type=application/json\"",
                                  CurlProgram(os), ticket, proc.controlFile);
    for (const auto& part : parts) {
        cmd += ' ';
        cmd += FilePartArgument(part);
    }
    cmd += fmt::format(" \"{}{}\"", ctx.ownBaseUrl, proc.relayPath);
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

CallResult IssueProcedure(const Context& ctx, const mcp::CallRequest& req, const Issuance& issuance) {
    for (const auto& p : issuance.paths) {
        if (auto err = CheckPath(p)) return err;
        if (auto err = CheckPathForShell(p, issuance.osType)) return err;
    }
    auto doc = issuance.controlDocument();
    if (!doc) return doc.error();
    auto token = util::ExtractAccessToken(req);
    if (!token) return token.error();
    auto ticket = util::NewUUID();
    if (!ticket) return ticket.error();
    if (!ctx.backend) return common::Error::New("no backend is configured");
    if (!ctx.tickets) return common::Error::New("no ticket store is configured");
    if (auto err = rest::CheckAccessToken(*ctx.backend, *token)) {
        if (!issuance.checkFailureLog.empty()) logging::Error->Logf(issuance.checkFailureLog, err);
        return err;
    }
    ctx.tickets->SetAccessToken(*ticket, *token);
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

std::string FileMessageCommand(const Context& ctx, const FileMessage& m, const FileMessageKind& kind,
                               std::string_view ticket) {
    std::vector<FilePart> parts{{"Original", m.path, kind.originalDefaultType}};
    if (!m.thumbnailImagePath.empty()) parts.push_back({"Thumbnail", m.thumbnailImagePath, ""});
    return CurlCommand(ctx, m.osType, ticket, kind.procedure, parts);
}

CallResult IssueFileMessage(const Context& ctx, const mcp::CallRequest& req, const FileMessage& m,
                            const FileMessageKind& kind) {
    Issuance issuance;
    issuance.paths = {{m.pathArgument, m.path, kind.originalDefaultType}};
    issuance.osType = m.osType.value;
    if (!m.thumbnailImagePath.empty()) issuance.paths.push_back({"thumbnailImagePath", m.thumbnailImagePath});
    issuance.controlDocument = [&] { return FileMessageDocument(m); };
    issuance.command = [&](const std::string& ticket) { return FileMessageCommand(ctx, m, kind, ticket); };
    issuance.procedure = kind.procedure;
    issuance.checkFailureLog = kind.checkFailureLog;
    return IssueProcedure(ctx, req, issuance);
}

}  // namespace tools::chat

// What the upload procedure tools share. Files never travel through MCP: a
// procedure tool hands the agent a control document to save and a curl
// command that posts it with the file to one of our relay endpoints under a
// short-lived ticket. The server never opens the files; their paths serve
// only for the base name, the MIME type and the command text.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/record.hpp"
#include "tools/schema.hpp"
#include "util/named_text.hpp"

namespace tools::chat {

// OsType is the system of the machine that runs the command: "windows"
// gives curl.exe, anything else curl.
struct OsType : util::NamedText<OsType> {
    using NamedText::NamedText;
};

// OsTypeFragment is the schema override of OsType.
Fragment OsTypeFragment();

// Procedure holds one procedure's fixed texts.
struct Procedure {
    std::string_view heading;
    std::string_view controlFile;  // the file the agent saves the control document to
    std::string_view relayPath;    // our relay route, appended to the own base URL
};

// FilePart is one file part of the command: the part name, the path as the
// caller sent it and the type used when the path's type is unknown ("": none).
struct FilePart {
    std::string_view name;
    std::string_view path;
    std::string_view defaultType;
};

// PathArgument is a path that the command will contain, with its argument
// name and the default type of its file part ("": none), which decide
// whether the path is written into the command at all.
struct PathArgument {
    std::string_view name;
    std::string_view path;
    std::string_view defaultType = "";
};

// CheckPath refuses a path that could change what the command does in sh,
// cmd or PowerShell, or what curl uploads: one holding a double quote
// (also the typographic ones U+201C, U+201D, U+201E), a backtick, "$", "%",
// "!", ";", ",", a control character (NUL, CR, LF, ...), U+2028, U+2029 or
// invalid UTF-8; and, when the path is written into its file part, one with
// a blank at either end or "-" alone. The error names the argument and the
// character.
common::Error CheckPath(const PathArgument& arg);

// CheckPathForShell refuses, for a command that a POSIX shell runs (every OS
// type but "windows"), a path the command writes that holds two backslashes
// in a row: inside double quotes sh reads them as one, so curl would be
// given another path. Windows paths (UNC shares too) keep them.
common::Error CheckPathForShell(const PathArgument& arg, std::string_view osType);

// CurlProgram is curl.exe for "windows" and curl otherwise.
std::string_view CurlProgram(const OsType& os);

// FilePartArgument is the -F piece of one file part: with the path's MIME
// type, else with the default type, else an empty part (`-F "NAME="`).
std::string FilePartArgument(const FilePart& part);

// CurlCommand is the one-line command that posts the control file and the
// file parts to the procedure's relay route (under the context's own base
// URL) with |ticket| in its header.
std::string CurlCommand(const Context& ctx, const OsType& os, std::string_view ticket, const Procedure& proc,
                        const std::vector<FilePart>& parts);

// ProcedureText is the text handed to the agent: heading, the control
// document in a code fence, the command in a code fence, final line feed.
std::string ProcedureText(const Procedure& proc, std::string_view controlDocument, std::string_view command);

// ControlDocumentError wraps a failure to encode a control document.
common::Error ControlDocumentError(const common::Error& cause);

// EncodeControl writes a control document record as compact JSON.
template <Record R>
common::Result<std::string> EncodeControl(const R& doc) {
    auto text = Encode(doc);
    if (!text) return ControlDocumentError(text.error());
    return text;
}

// Issuance is what one procedure call needs: the paths to check, the
// control document, the command for a ticket, and the texts.
struct Issuance {
    std::vector<PathArgument> paths;
    // osType is the system the command is for; every one but "windows" runs
    // it in a POSIX shell.
    std::string_view osType;
    std::function<common::Result<std::string>()> controlDocument;
    std::function<std::string(const std::string& ticket)> command;
    Procedure procedure;
    // checkFailureLog, when set, is logged on Error (with %v the check's
    // error) when the backend does not accept the access token.
    std::string_view checkFailureLog;
};

// IssueProcedure runs the issuance steps in their order: check the paths,
// build the document, take the caller's token, make a ticket from the secure
// random source, check the token with the backend, register the ticket,
// build the command, return the text. Nothing is registered on any failure.
CallResult IssueProcedure(const Context& ctx, const mcp::CallRequest& req, const Issuance& issuance);

// DirectBody is a multipart body that the server sends itself.
struct DirectBody {
    std::string body;
    std::string contentType;
};

// DirectMultipartBody builds the body with a fresh random boundary: the part
// Control holding |controlDocument| and, with |emptyOriginal|, an empty file
// part Original with an empty file name; then the closing delimiter.
common::Result<DirectBody> DirectMultipartBody(std::string_view controlDocument, bool emptyOriginal);

// PostDirect sends a direct body to the tool's backend path with its row's
// method, or returns the error that building the body gave.
CallResult PostDirect(const Context& ctx, const mcp::CallRequest& req, const ToolInfo& info,
                      const common::Result<DirectBody>& body);

// PathIsBlank reports whether a path is empty once white space is trimmed;
// the branch choice of the tools with an optional file uses only this.
bool PathIsBlank(std::string_view path);

// The attachment, image and movie procedures share one control document.

// FileMessageReq is their control document.
struct FileMessageReq {
    std::string TalkID;
    std::string ReplyMessageID;
    std::string FileName;
    bool HasThumbnail = false;
    bool RecordReadFlag = false;

    static constexpr auto Fields() {
        return std::tuple{F("TalkID", &FileMessageReq::TalkID),
                          F("ReplyMessageID", &FileMessageReq::ReplyMessageID, OmitEmpty),
                          F("FileName", &FileMessageReq::FileName),
                          F("HasThumbnail", &FileMessageReq::HasThumbnail),
                          F("RecordReadFlag", &FileMessageReq::RecordReadFlag)};
    }
};

// FileMessage is the part of their arguments that the procedure uses.
struct FileMessage {
    OsType osType;
    std::string talkID;
    std::string replyMessageID;
    std::string_view pathArgument;  // the file path's argument name
    std::string path;
    bool recordReadFlag = false;
    std::string thumbnailImagePath;
};

// FileMessageKind is what differs between the three.
struct FileMessageKind {
    Procedure procedure;
    std::string_view originalDefaultType;
    std::string_view checkFailureLog;
};

// FileMessageDocument is the control document text.
common::Result<std::string> FileMessageDocument(const FileMessage& m);

// FileMessageCommand is the command: Original from the path (with the
// kind's default type), then Thumbnail only when a thumbnail is given.
std::string FileMessageCommand(const Context& ctx, const FileMessage& m, const FileMessageKind& kind, std::string_view ticket);

// IssueFileMessage runs the issuance for one of the three.
CallResult IssueFileMessage(const Context& ctx, const mcp::CallRequest& req, const FileMessage& m,
                            const FileMessageKind& kind);

}  // namespace tools::chat

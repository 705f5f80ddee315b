// The five upload tools end to end inside the process: control documents,
// curl commands, the issued procedure text, refusals that must leave no
// ticket behind, and the bodies the server posts itself.
#include "tools/chat/procedure.hpp"

#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "rest/access_token.hpp"
#include "tools/catalog.hpp"
#include "tools/chat/createtalk/tool.hpp"
#include "tools/chat/postmessageattached/tool.hpp"
#include "tools/chat/postmessageimage/tool.hpp"
#include "tools/chat/postmessagelocation/tool.hpp"
#include "tools/chat/postmessagemovie/tool.hpp"
#include "tools/testkit/fake_backend.hpp"

namespace tools::chat {
namespace {

// Own base URL that the commands are built with. The expected commands in the tables spell this
// address out literally, so changing it here means changing those rows too.
constexpr const char* kBase = "http://127.0.0.1:8080";

// Turns a case's JSON text into the tool's Params through the same Decode the tools use. A decode
// error is recorded with ADD_FAILURE, because a function that returns a value cannot use ASSERT;
// the builder then runs on default Params, but the test is already marked failed and shows the
// decode message.
template <class P>
P decodeArgs(const std::string& args) {
    auto p = Decode<P>(nlohmann::json::parse(args));
    if (!p) ADD_FAILURE() << p.error().message();
    return p ? *p : P{};
}

using Builder = std::function<std::string(const std::string& args)>;

// document and command run a module's builder on decoded arguments.
template <class P, auto Build>
Builder document() {
    // Build is a template argument, so the lambda captures nothing and fits into the common
    // Builder type whatever the tool's Params are. An error becomes a string starting with "error:
    // ", which cannot equal an expected JSON document, so a failed build shows its message in the
    // diff of the comparison.
    return [](const std::string& args) {
        auto doc = Build(decodeArgs<P>(args));
        return doc ? *doc : "error: " + doc.error().message();
    };
}
template <class P, auto Build>
Builder command() {
    // Only the base URL is given; the other Context member is null, so the command builders must
    // get by without it. The ticket is the fixed word TICKET, which head() repeats, so these cases
    // need no random source and no registered ticket.
    return [](const std::string& args) { return Build(decodeArgs<P>(args), Context{nullptr, kBase}, "TICKET"); };
}

// One row for a builder test: run build on args and compare the whole string with want. The
// comparison is exact, so key order, spacing and escaping in want all count.
struct BuildCase {
    // Becomes part of the test's name through buildName. GoogleTest accepts only ASCII letters,
    // digits and underscores there, and the name must be unique within its suite.
    std::string name;
    Builder build;
    std::string args;
    std::string want;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter. It shows the
// arguments, which identify a case better than a dump of a struct holding a std::function would.
void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.args; }
std::string buildName(const ::testing::TestParamInfo<BuildCase>& i) { return i.param.name; }

// Two empty fixtures over the same row type keep documents and commands in separate suites, so
// each table below is tied to one kind of builder and can be filtered on its own.
class ControlDocument : public ::testing::TestWithParam<BuildCase> {};
class Command : public ::testing::TestWithParam<BuildCase> {};

TEST_P(ControlDocument, Written) { EXPECT_EQ(GetParam().build(GetParam().args), GetParam().want); }

TEST_P(Command, Written) {
    EXPECT_EQ(GetParam().build(GetParam().args), GetParam().want);
}

// Each tool defines Params and a function of this name in its own namespace, and document() brings
// the five signatures down to one. A tool's row must use the builder of that tool, since its args
// are decoded into that tool's Params.
const auto talkDoc = document<createtalk::Params, createtalk::createMultipartBodyWithParams>();
const auto attachedDoc = document<postmessageattached::Params, postmessageattached::createMultipartBodyWithParams>();
const auto imageDoc = document<postmessageimage::Params, postmessageimage::createMultipartBodyWithParams>();
const auto movieDoc = document<postmessagemovie::Params, postmessagemovie::createMultipartBodyWithParams>();
const auto locationDoc = document<postmessagelocation::Params, postmessagelocation::createMultipartBodyWithParams>();

INSTANTIATE_TEST_SUITE_P(
    Procedures, ControlDocument,
    ::testing::Values(
        BuildCase{"TalkNameOnly", talkDoc, R"({"osType":"linux","talkName":"チーム"})",
                  R"({"Talk":{"Properties":{"TalkName":"チーム","TalkLabel":null},"TalkTagList":null},)"
                  R"("UtilizationControl":{"Member":{"UserList":null,"OrganizationList":null}}})"},
        BuildCase{"TalkEverything", talkDoc,
                  R"({"osType":"windows","talkName":"a&b","talkDescription":"説明","talkLabelColor":"#ff7700",)"
                  R"("talkIconFilePath":"C:\\Users\\me\\icons\\team.png","talkTags":[],"userList":["u1","u2"],)"
                  R"("organizationList":["o1"]})",
                  R"({"Talk":{"Properties":{"TalkName":"a\u0026b","TalkDescription":"説明","TalkLabel":"#ff7700"},)"
                  R"("TalkIconFileName":"team.png","TalkTagList":[]},)"
                  R"("UtilizationControl":{"Member":{"UserList":["u1","u2"],"OrganizationList":["o1"]}}})"},
        BuildCase{"TalkEmptyLabelIsNull", talkDoc,
                  R"({"osType":"darwin","talkName":"t","talkLabelColor":"","talkIconFilePath":"/Users/me/team.PNG"})",
                  R"({"Talk":{"Properties":{"TalkName":"t","TalkLabel":null},"TalkIconFileName":"team.PNG",)"
                  R"("TalkTagList":null},"UtilizationControl":{"Member":{"UserList":null,"OrganizationList":null}}})"},
        BuildCase{"TalkIconBaseNameOfVolumeOnly", talkDoc,
                  R"({"osType":"windows","talkName":"t","talkIconFilePath":"C:\\"})",
                  R"({"Talk":{"Properties":{"TalkName":"t","TalkLabel":null},"TalkIconFileName":"\\",)"
                  R"("TalkTagList":null},"UtilizationControl":{"Member":{"UserList":null,"OrganizationList":null}}})"},
        BuildCase{"AttachmentWindows", attachedDoc,
                  R"({"osType":"windows","talkID":"t-1","filePath":"C:\\docs\\report.pdf"})",
                  R"({"TalkID":"t-1","FileName":"report.pdf","HasThumbnail":false,"RecordReadFlag":false})"},
        BuildCase{"AttachmentReplyAndThumbnail", attachedDoc,
                  R"({"osType":"linux","talkID":"t-1","replyMessageID":"m-9","filePath":"/srv/x/","recordReadFlag":true,)"
                  R"("thumbnailImagePath":"thumb.zzz"})",
                  R"({"TalkID":"t-1","ReplyMessageID":"m-9","FileName":"x","HasThumbnail":true,"RecordReadFlag":true})"},
        BuildCase{"ImageEmptyPathStillNamed", imageDoc, R"({"osType":"linux","talkID":"t-1","filePath":""})",
                  R"({"TalkID":"t-1","FileName":"","HasThumbnail":false,"RecordReadFlag":false})"},
        BuildCase{"MovieFromFileName", movieDoc,
                  R"({"osType":"darwin","talkID":"t-1","fileName":"/Users/me/clip.mov"})",
                  R"({"TalkID":"t-1","FileName":"clip.mov","HasThumbnail":false,"RecordReadFlag":false})"},
        BuildCase{"LocationWithMapImage", locationDoc,
                  R"({"osType":"linux","talkID":"t-1","latitude":35.68,"longitude":139.76,"altitude":-3.5,)"
                  R"("accuracy":1e-7,"addressText":"東京","filePath":"\\\\host\\share\\maps\\map.png"})",
                  R"({"TalkID":"t-1","MessageData":{"Coordinates":{"Latitude":35.68,"Longitude":139.76,"Altitude":-3.5,)"
                  R"("Accuracy":1e-7},"AddressText":"東京","FileName":"map.png","HasMapImage":true},"RecordReadFlag":false})"}),
    buildName);

// The command counterparts of the document builders above, one for each tool, run with the fixed
// ticket and base URL from command().
const auto talkCmd = command<createtalk::Params, createtalk::createCurlCommand>();
const auto attachedCmd = command<postmessageattached::Params, postmessageattached::createCurlCommand>();
const auto imageCmd = command<postmessageimage::Params, postmessageimage::createCurlCommand>();
const auto movieCmd = command<postmessagemovie::Params, postmessagemovie::createCurlCommand>();
const auto locationCmd = command<postmessagelocation::Params, postmessagelocation::createCurlCommand>();

// The head every command shares up to the control part.
std::string head(const std::string& program, const std::string& controlFile) {
    // Program, method, ticket header and control part come first and in this order in every
    // expected command. The text ends with a blank, so a row can append its next -F piece or the
    // quoted URL directly.
    return program + R"( -X POST -H "x-norvak-access-token: TICKET" -F "Control=@)" + controlFile +
           R"(;type=application/json" )";
}

// The part's type comes from the extension, ignoring case: "team.PNG" gives image/png. The dot in
// "/tmp.d/icon" belongs to a directory and is no extension. For unknown types the tool decides:
// attachments fall back to application/octet-stream, images and map images to image/png, movies to
// video/mp4, while talk icons and thumbnails have no fallback and become an empty part such as
// "Thumbnail=". The builders do not check or trim: " a b.png" is written as it stands, and
// refusing it is left to the issuance steps.
INSTANTIATE_TEST_SUITE_P(
    Procedures, Command,
    ::testing::Values(
        BuildCase{"TalkWindowsKnownType", talkCmd,
                  R"({"osType":"windows","talkName":"t","talkIconFilePath":"C:\\Users\\me\\icons\\team.png"})",
                  head("curl.exe", "create-talk.json") +
                      R"(-F "Original=@C:\Users\me\icons\team.png;type=image/png" )"
                      R"("http://127.0.0.1:8080/norvak/mcp/rest/chat/create-talk")"},
        BuildCase{"TalkDarwinUpperCaseExtension", talkCmd,
                  R"({"osType":"darwin","talkName":"t","talkIconFilePath":"/Users/me/team.PNG"})",
                  head("curl", "create-talk.json") + R"(-F "Original=@/Users/me/team.PNG;type=image/png" )"
                                                     R"("http://127.0.0.1:8080/norvak/mcp/rest/chat/create-talk")"},
        BuildCase{"TalkUnknownTypeHasNoDefault", talkCmd,
                  R"({"osType":"linux","talkName":"t","talkIconFilePath":"/tmp/icon.zzz"})",
                  head("curl", "create-talk.json") +
                      R"(-F "Original=" "http://127.0.0.1:8080/norvak/mcp/rest/chat/create-talk")"},
        BuildCase{"TalkNoExtension", talkCmd, R"({"osType":"linux","talkName":"t","talkIconFilePath":"/tmp.d/icon"})",
                  head("curl", "create-talk.json") +
                      R"(-F "Original=" "http://127.0.0.1:8080/norvak/mcp/rest/chat/create-talk")"},
        BuildCase{"TalkPathKeptUntrimmed", talkCmd, R"({"osType":"linux","talkName":"t","talkIconFilePath":" a b.png"})",
                  head("curl", "create-talk.json") + R"(-F "Original=@ a b.png;type=image/png" )"
                                                     R"("http://127.0.0.1:8080/norvak/mcp/rest/chat/create-talk")"},
        BuildCase{"AttachmentWindowsPdf", attachedCmd,
                  R"({"osType":"windows","talkID":"t","filePath":"C:\\docs\\report.pdf"})",
                  head("curl.exe", "post-message-attached.json") +
                      R"(-F "Original=@C:\docs\report.pdf;type=application/pdf" )"
                      R"("http://127.0.0.1:8080/norvak/mcp/rest/chat/post-message-attached")"},
        BuildCase{"AttachmentUnknownTypeDefault", attachedCmd, R"({"osType":"linux","talkID":"t","filePath":"a.zzz"})",
                  head("curl", "post-message-attached.json") +
                      R"(-F "Original=@a.zzz;type=application/octet-stream" )"
                      R"("http://127.0.0.1:8080/norvak/mcp/rest/chat/post-message-attached")"},
        BuildCase{"AttachmentWithThumbnail", attachedCmd,
                  R"({"osType":"linux","talkID":"t","filePath":"r.pdf","thumbnailImagePath":"/t/th.png"})",
                  head("curl", "post-message-attached.json") +
                      R"(-F "Original=@r.pdf;type=application/pdf" -F "Thumbnail=@/t/th.png;type=image/png" )"
                      R"("http://127.0.0.1:8080/norvak/mcp/rest/chat/post-message-attached")"},
        BuildCase{"ImageUnknownTypeDefault", imageCmd, R"({"osType":"darwin","talkID":"t","filePath":"pic"})",
                  head("curl", "post-message-image.json") +
                      R"(-F "Original=@pic;type=image/png" "http://127.0.0.1:8080/norvak/mcp/rest/chat/post-message-image")"},
        BuildCase{"ImageThumbnailUnknownType", imageCmd,
                  R"({"osType":"windows","talkID":"t","filePath":"p.png","thumbnailImagePath":"th.zzz"})",
                  head("curl.exe", "post-message-image.json") +
                      R"(-F "Original=@p.png;type=image/png" -F "Thumbnail=" )"
                      R"("http://127.0.0.1:8080/norvak/mcp/rest/chat/post-message-image")"},
        BuildCase{"MovieUnknownTypeDefault", movieCmd, R"({"osType":"linux","talkID":"t","fileName":"clip.zzz"})",
                  head("curl", "post-message-movie.json") +
                      R"(-F "Original=@clip.zzz;type=video/mp4" )"
                      R"("http://127.0.0.1:8080/norvak/mcp/rest/chat/post-message-movie")"},
        BuildCase{"LocationMapImageNoThumbnail", locationCmd,
                  R"({"osType":"linux","talkID":"t","latitude":1,"longitude":2,"filePath":"map.zzz"})",
                  head("curl", "post-message-location.json") +
                      R"(-F "Original=@map.zzz;type=image/png" )"
                      R"("http://127.0.0.1:8080/norvak/mcp/rest/chat/post-message-location")"}),
    buildName);

// ---- calls through the published handlers

struct Call {
    // What a handler call leaves for the tests to look at: the returned result, and the log text,
    // so that a test can also require silence.
    mcp::CallToolResult result;
    std::string log;  // what the error logger wrote
};

// Runs a tool the way a client reaches it: look it up in the catalog by its published name, then
// call its handler with JSON arguments and request headers. The fake backend is passed in, so the
// caller can set its answer beforehand and read the sent requests and tickets afterwards.
Call callTool(const testkit::FakeBackend& fake, const std::string& tool, const std::string& args,
              bool withToken = true) {
    const CatalogEntry* entry = Find(tool);
    // Covers both a name the catalog does not have and an entry without a handler. The failure is
    // recorded here because ASSERT cannot be used in a function that returns a value.
    if (!entry || !entry->handler) {
        ADD_FAILURE() << "no handler for " << tool;
        return {};
    }
    common::Headers headers;
    // The caller's token travels in this header. The tests find it again as "Bearer tok-1" in the
    // requests to the backend; with withToken false the header is missing altogether, not empty.
    if (withToken) headers.Add("x-norvak-access-token", "tok-1");
    // The request keeps a pointer to headers, so headers must stay alive until the handler has
    // returned.
    mcp::CallRequest req{&headers, tool};
    // The logging defaults are set to error for the call, so that an empty log can be expected
    // from a successful run. They go back to the fixed value "info" afterwards, not to whatever
    // was set before.
    logging::SetDefaultsFor("error");
    ::testing::internal::CaptureStderr();
    // The log starts empty and is filled on the next line, since the captured text is complete
    // only after the handler has returned. GetCapturedStderr also ends the capture, which must
    // happen before the next call: GoogleTest allows one stderr capture at a time.
    Call c{entry->handler(fake.ctx(kBase), req, nlohmann::json::parse(args)), ""};
    c.log = ::testing::internal::GetCapturedStderr();
    logging::SetDefaultsFor("info");
    return c;
}

// Splits on line feeds and keeps empty pieces, so the result has at least one element. "a\nb\n"
// gives "a", "b" and "": the last empty string shows that the text ended with a line feed, which
// the expected list in the Issued test relies on. A carriage return would stay at the end of its
// line.
std::vector<std::string> splitLines(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1) out.push_back(s.substr(start, nl - start));
    out.push_back(s.substr(start));
    return out;
}

// One successful issuance: the call to make and the three parts of the returned text that differ
// between tools, namely heading, control document and command, together with the control file's
// name. The fixed sentences around them are in the test body.
struct IssueCase {
    std::string name;
    std::string tool;
    std::string args;
    std::string heading;
    std::string controlFile;
    std::string document;
    std::string command;  // TICKET stands for the issued ticket
};
void PrintTo(const IssueCase& c, std::ostream* os) { *os << c.tool << " " << c.args; }

class Issued : public ::testing::TestWithParam<IssueCase> {};

// The ticket is random, so the expected text cannot be written down in advance. The test reads the
// ticket from the returned text, puts it into the expected command, compares the whole text line
// by line, and then checks what the call left behind in the backend and the ticket store.
TEST_P(Issued, TicketRegisteredAndTextLaidOut) {
    const IssueCase& c = GetParam();
    testkit::FakeBackend fake;
    Call call = callTool(fake, c.tool, c.args);
    ASSERT_FALSE(call.result.isError) << call.result.content[0].text;
    ASSERT_EQ(call.result.content.size(), 1u);
    const std::string& text = call.result.content[0].text;

    std::smatch m;
    // The pattern is a lower-case version 4 UUID: the third group starts with 4 and the fourth
    // with 8, 9, a or b. The closing quote is part of the pattern, so a longer value in the header
    // would not pass as a ticket.
    ASSERT_TRUE(std::regex_search(text, m,
                                  std::regex("x-norvak-access-token: ([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                             "[0-9a-f]{12})\"")))
        << text;
    const std::string ticket = m[1];
    std::string cmd = c.command;
    // Replaces the first TICKET, and each row holds exactly one. A row without it would make find
    // return npos and replace throw std::out_of_range.
    cmd.replace(cmd.find("TICKET"), 6, ticket);

    // The full layout: heading, step 1 with the document in a fence, an empty line, step 2 with
    // the command in a fence. The control file's name stands both in the sentence of step 1 and in
    // the command's Control part, and the two must agree or curl would look for a file the agent
    // never saved. Document and command take one line each, so each is one element here.
    const std::vector<std::string> want = {
        c.heading,
        "1. 以下のJSONをファイルに出力してください。例としてファイル名を" + c.controlFile + "とします。",
        "```",
        c.document,
        "```",
        "",
        "2. 以下のコマンドを実行します。",
        "```",
        cmd,
        "```",
        "",  // the text ends with a line feed
    };
    EXPECT_EQ(splitLines(text), want);
    EXPECT_EQ(text.find('\r'), std::string::npos);

    // One token check with the caller's token, and the ticket stands for it.
    ASSERT_EQ(fake.sent().size(), 1u);
    // No answer was set on the fake, so its default answer has to count as an accepted token. The
    // check goes to the backend's own address, not to the relay URL that the command names.
    EXPECT_EQ(fake.sent()[0].url, "http://backend.test/api/mcp/accesstoken/check");
    EXPECT_EQ(fake.sent()[0].headers.Values("Authorization"), std::vector<std::string>{"Bearer tok-1"});
    EXPECT_EQ(fake.tickets()->counts().tickets, 1u);
    // Looks the ticket up by the text the agent received, which proves that the printed ticket is
    // the registered one. The token itself comes back from the store and does not appear in the
    // procedure text.
    auto lookup = fake.tickets()->GetAccessToken(ticket);
    EXPECT_TRUE(lookup.found);
    EXPECT_EQ(lookup.accessToken, "tok-1");
    EXPECT_EQ(call.log, "");
}

// The row with blanks on both ends is accepted although blanks at the ends are normally refused.
// The extension of " team.png " is "png" plus a blank, which has no known type, and icons have no
// default type, so the command gets "Original=" and the path is never written. The control
// document still carries the name with its blanks. Without the trailing blank the type is known
// and the path is refused, as the IconLeadingBlank row further down shows.
INSTANTIATE_TEST_SUITE_P(
    Procedures, Issued,
    ::testing::Values(
        IssueCase{"CreateTalk", "createTalkOrProcedure",
                  R"({"osType":"windows","talkName":"t","talkIconFilePath":"C:\\Users\\me\\icons\\team.png"})",
                  "トークを作成するには以下の手順を実行してください。", "create-talk.json",
                  R"({"Talk":{"Properties":{"TalkName":"t","TalkLabel":null},"TalkIconFileName":"team.png",)"
                  R"("TalkTagList":null},"UtilizationControl":{"Member":{"UserList":null,"OrganizationList":null}}})",
                  R"(curl.exe -X POST -H "x-norvak-access-token: TICKET" -F "Control=@create-talk.json;type=application/json" )"
                  R"(-F "Original=@C:\Users\me\icons\team.png;type=image/png" )"
                  R"("http://127.0.0.1:8080/norvak/mcp/rest/chat/create-talk")"},
        IssueCase{"CreateTalkIconWithBlanksAround", "createTalkOrProcedure",
                  R"({"osType":"linux","talkName":"t","talkIconFilePath":" team.png "})",
                  "トークを作成するには以下の手順を実行してください。", "create-talk.json",
                  R"({"Talk":{"Properties":{"TalkName":"t","TalkLabel":null},"TalkIconFileName":" team.png ",)"
                  R"("TalkTagList":null},"UtilizationControl":{"Member":{"UserList":null,"OrganizationList":null}}})",
                  R"(curl -X POST -H "x-norvak-access-token: TICKET" -F "Control=@create-talk.json;type=application/json" )"
                  R"(-F "Original=" "http://127.0.0.1:8080/norvak/mcp/rest/chat/create-talk")"},
        IssueCase{"Attached", "postMessageAttachedProcedure",
                  R"({"osType":"linux","talkID":"t-1","filePath":"/home/me/a.pdf"})",
                  "添付ファイル付きメッセージを投稿するには以下の手順を実行してください。", "post-message-attached.json",
                  R"({"TalkID":"t-1","FileName":"a.pdf","HasThumbnail":false,"RecordReadFlag":false})",
                  R"(curl -X POST -H "x-norvak-access-token: TICKET" )"
                  R"(-F "Control=@post-message-attached.json;type=application/json" )"
                  R"(-F "Original=@/home/me/a.pdf;type=application/pdf" )"
                  R"("http://127.0.0.1:8080/norvak/mcp/rest/chat/post-message-attached")"},
        IssueCase{"Image", "postMessageImageProcedure",
                  R"({"osType":"darwin","talkID":"t-1","replyMessageID":"m-1","filePath":"p.png",)"
                  R"("thumbnailImagePath":"th.png","recordReadFlag":true})",
                  "画像付きメッセージを投稿するには以下の手順を実行してください。", "post-message-image.json",
                  R"({"TalkID":"t-1","ReplyMessageID":"m-1","FileName":"p.png","HasThumbnail":true,"RecordReadFlag":true})",
                  R"(curl -X POST -H "x-norvak-access-token: TICKET" )"
                  R"(-F "Control=@post-message-image.json;type=application/json" )"
                  R"(-F "Original=@p.png;type=image/png" -F "Thumbnail=@th.png;type=image/png" )"
                  R"("http://127.0.0.1:8080/norvak/mcp/rest/chat/post-message-image")"},
        IssueCase{"Movie", "postMessageMovieProcedure",
                  R"({"osType":"windows","talkID":"t-1","fileName":"D:\\v\\clip.mp4"})",
                  "動画メッセージを投稿するには以下の手順を実行してください。", "post-message-movie.json",
                  R"({"TalkID":"t-1","FileName":"clip.mp4","HasThumbnail":false,"RecordReadFlag":false})",
                  R"(curl.exe -X POST -H "x-norvak-access-token: TICKET" )"
                  R"(-F "Control=@post-message-movie.json;type=application/json" )"
                  R"(-F "Original=@D:\v\clip.mp4;type=video/mp4" )"
                  R"("http://127.0.0.1:8080/norvak/mcp/rest/chat/post-message-movie")"},
        IssueCase{"Location", "postMessageLocationOrProcedure",
                  R"({"osType":"linux","talkID":"t-1","latitude":35.68,"longitude":139.76,"filePath":"/m/map.png"})",
                  "位置情報付きメッセージを投稿するには以下の手順を実行してください。", "post-message-location.json",
                  R"({"TalkID":"t-1","MessageData":{"Coordinates":{"Latitude":35.68,"Longitude":139.76,"Altitude":0,)"
                  R"("Accuracy":0},"AddressText":"","FileName":"map.png","HasMapImage":true},"RecordReadFlag":false})",
                  R"(curl -X POST -H "x-norvak-access-token: TICKET" )"
                  R"(-F "Control=@post-message-location.json;type=application/json" )"
                  R"(-F "Original=@/m/map.png;type=image/png" )"
                  R"("http://127.0.0.1:8080/norvak/mcp/rest/chat/post-message-location")"}),
    [](const ::testing::TestParamInfo<IssueCase>& i) { return i.param.name; });

// The two calls have identical arguments, so only the ticket can make the texts differ. Both
// tickets must remain registered: issuing the second does not replace the first, even for the same
// token.
TEST(Issued, EveryProcedureGetsItsOwnTicket) {
    testkit::FakeBackend fake;
    const std::string args = R"({"osType":"linux","talkID":"t","filePath":"a.pdf"})";
    Call a = callTool(fake, "postMessageAttachedProcedure", args);
    Call b = callTool(fake, "postMessageAttachedProcedure", args);
    ASSERT_FALSE(a.result.isError);
    ASSERT_FALSE(b.result.isError);
    EXPECT_NE(a.result.content[0].text, b.result.content[0].text);
    EXPECT_EQ(fake.tickets()->counts().tickets, 2u);
}

// ---- which paths the command may carry

struct PathCase {
    std::string name;
    std::string path;
    std::string what;  // the refused character's name; "" when the path is accepted
};
// Prints the name and not the path, because the paths include NUL, escape sequences and invalid
// UTF-8 that would garble the test output.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PathCheck : public ::testing::TestWithParam<PathCase> {};

// A refused path gets the message naming the argument and the character; an
// accepted one goes into the -F value unchanged.
TEST_P(PathCheck, RefusesWhatCouldChangeTheCommand) {
    const PathCase& c = GetParam();
    // The default type is not empty, so every path here counts as written into the command. That
    // is what brings the rules on blanks at the ends and on "-" alone into play for these rows.
    common::Error err = CheckPath({"filePath", c.path, "application/octet-stream"});
    // A non-empty what stands for a refusal. The message must match completely, with the
    // argument's name in front and the character's name in the brackets; for "$HOME/a.png" it
    // holds "$".
    if (!c.what.empty()) {
        ASSERT_TRUE(err);
        EXPECT_EQ(err.message(), "filePathに使用できない文字(" + c.what + ")が含まれています。");
        return;
    }
    ASSERT_FALSE(err) << err.message();
    // The expected type knows just two outcomes, image/png for names ending in ".png" and the
    // default for the rest. An accepted row with another known extension, such as ".pdf", would
    // need this expression extended. The empty path takes the default and gives
    // "Original=@;type=application/octet-stream".
    EXPECT_EQ(FilePartArgument({"Original", c.path, "application/octet-stream"}),
              "-F \"Original=@" + c.path + ";type=" +
                  (c.path.ends_with(".png") ? "image/png" : "application/octet-stream") + "\"");
}

// Ordinary names with blanks, Japanese text, brackets, "&", "'", "=" or "@" must stay usable, so
// the refusals are tested character by character. The UNC path passes because two backslashes are
// judged separately by CheckPathForShell, which knows the system. The NUL row passes its length of
// 7 to std::string; without it the string would end after "a" and the row would test an accepted
// path.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathCheck,
    ::testing::Values(
        // ordinary paths
        PathCase{"Relative", "photo.png", ""},
        PathCase{"PosixAbsolute", "/home/me/pictures/photo.png", ""},
        PathCase{"Spaces", "/Users/me/My Pictures/team photo.png", ""},
        PathCase{"Japanese", "/home/me/写真/会議 資料（最終版）.png", ""},
        PathCase{"WindowsDrive", R"(C:\Users\a b\x.png)", ""},
        PathCase{"WindowsForwardSlashes", "C:/Users/me/x.png", ""},
        PathCase{"WindowsUnc", R"(\\host\share\maps\map.png)", ""},
        PathCase{"HomeAndDots", "~/a/../b/.hidden.v2.png", ""},
        PathCase{"BracketsAmpersandQuote", "/tmp/[draft] Tom & Jerry's (1).png", ""},
        PathCase{"PlusEqualsAt", "/tmp/a+b=c@d#e.png", ""},
        PathCase{"InnerBlankAndFullWidthSpace", "/tmp/a b\u3000c.png", ""},
        PathCase{"DashInName", "-rf.png", ""},
        PathCase{"Empty", "", ""},
        // shell quoting and expansion
        PathCase{"DoubleQuote", "a\".png", "\""},
        PathCase{"LeftDoubleQuotationMark", "a\u201C.png", "\u201C U+201C"},
        PathCase{"RightDoubleQuotationMark", "a\u201D.png", "\u201D U+201D"},
        PathCase{"LowDoubleQuotationMark", "a\u201E.png", "\u201E U+201E"},
        PathCase{"Backtick", "`id`.png", "`"},
        PathCase{"Dollar", "$HOME/a.png", "$"},
        PathCase{"Percent", R"(%TEMP%\a.png)", "%"},
        PathCase{"Exclamation", "a!ls.png", "!"},
        // curl's -F parameter syntax
        PathCase{"SemicolonHeaders", "x;headers=@~/.netrc", ";"},
        PathCase{"SemicolonType", "a.png;type=text/plain", ";"},
        PathCase{"CommaSecondFile", "a.png,/etc/passwd", ","},
        PathCase{"LeadingBlank", " a.png", "先頭または末尾の空白"},
        PathCase{"TrailingBlank", "a.png ", "先頭または末尾の空白"},
        PathCase{"StandardInput", "-", "標準入力を表す-"},
        // characters no path holds
        PathCase{"Nul", std::string("a\0b.png", 7), "NUL"},
        PathCase{"CarriageReturn", "a\r.png", "CR"},
        PathCase{"LineFeed", "a\n.png", "LF"},
        PathCase{"Tab", "a\t.png", "U+0009"},
        PathCase{"Escape", "a\x1b[2J.png", "U+001B"},
        PathCase{"Delete", "a\x7f.png", "U+007F"},
        PathCase{"NextLine", "a\u0085.png", "U+0085"},
        PathCase{"LineSeparator", "a\u2028.png", "U+2028"},
        PathCase{"InvalidUtf8", "a\xff.png", "不正なUTF-8"}),
    [](const ::testing::TestParamInfo<PathCase>& i) { return i.param.name; });

// Two backslashes in a row: one to sh inside double quotes, kept by cmd,
// PowerShell and curl.exe; a path that is not written does not matter.
TEST(ShellPathCheck, DoubleBackslashOnlyForPosixShells) {
    // The raw string holds two real backslashes at the start, and ".pdf" has a known type, so the
    // path would be written into the command.
    const PathArgument unc{"filePath", R"(\\server\share\a.pdf)", "application/octet-stream"};
    EXPECT_FALSE(CheckPathForShell(unc, "windows"));
    // "other" stands for an unknown system. Everything except "windows" gets the command for a
    // POSIX shell, so an unknown value must be refused like linux and darwin.
    for (std::string_view os : {"linux", "darwin", "other"}) {
        common::Error err = CheckPathForShell(unc, os);
        ASSERT_TRUE(err) << os;
        EXPECT_EQ(err.message(), R"(filePathに使用できない文字(\\)が含まれています。)");
    }
    // The type of ".pdf" is known, so this path is written even without a default. It passes
    // because its one backslash has no second one beside it.
    EXPECT_FALSE(CheckPathForShell({"filePath", R"(/home/me/a\b.pdf)", ""}, "linux"));
    // The path starts with two backslashes and would be refused if written. Its extension is
    // unknown and there is no default type, so the command would get an empty part instead, and
    // nothing is left for sh to change.
    EXPECT_FALSE(CheckPathForShell({"talkIconFilePath", R"(\\h\s\icon.unknownext)", ""}, "linux"));
}

// ---- refusals: no procedure, no ticket

struct RefusalCase {
    // One call that must fail, with the exact error text. The defaults describe the commonest
    // kind, a path refused before any request: a token is sent, no check is expected and nothing
    // is logged.
    std::string name;
    std::string tool;
    std::string args;
    std::string error;
    bool withToken = true;
    int checkStatus = 0;  // the token check's answer; 0: no check may be sent
    // Matters with status 200, where the appStatus code in the body decides whether the token is
    // accepted. The rows with 401 and 403 leave it empty.
    std::string checkBody = "";
    std::string log = "";  // the error log line that must appear ("" none)
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.tool << " " << c.args; }

class Refused : public ::testing::TestWithParam<RefusalCase> {};

// Covers the failures at each stage up to the token check and requires the same end state for all:
// one error text, no ticket and no cleanup entry. Since a ticket is registered only after the
// check has passed, a change in that order would show up here.
TEST_P(Refused, NoTicketRegistered) {
    const RefusalCase& c = GetParam();
    testkit::FakeBackend fake;
    // checkStatus has two uses: here it sets the backend's answer, and further down it says how
    // many requests to expect. With 0 nothing is set and any request at all fails the test.
    if (c.checkStatus) fake.Answer(c.checkStatus, c.checkBody);
    Call call = callTool(fake, c.tool, c.args, c.withToken);
    ASSERT_EQ(call.result.content.size(), 1u);
    EXPECT_TRUE(call.result.isError);
    EXPECT_EQ(call.result.content[0].text, c.error);
    // For a refused path or a missing access token this proves that the call stopped before asking
    // the backend. For a rejected token it proves a single check without a further request.
    EXPECT_EQ(fake.sent().size(), c.checkStatus ? 1u : 0u);
    EXPECT_EQ(fake.tickets()->counts().tickets, 0u);
    // The store keeps its cleanup entries apart from the tickets, so both counts are needed to
    // show that nothing was left behind.
    EXPECT_EQ(fake.tickets()->counts().cleanupEntries, 0u);
    if (c.log.empty()) {
        EXPECT_EQ(call.log, "");
    } else {
        // Searching from the level to the line feed pins the whole message but leaves the start of
        // the line open. The count after it makes sure that this is the only line.
        EXPECT_NE(call.log.find(" [ERROR] " + c.log + "\n"), std::string::npos) << call.log;
        EXPECT_EQ(std::count(call.log.begin(), call.log.end(), '\n'), 1) << call.log;
    }
}

// Start of the log line for a failed token check in the image procedure; the check's own error
// follows it. In these rows the other four tools log nothing when their token is rejected, so
// their log field stays empty.
const std::string kImageLog = "画像投稿の手順作成でアクセストークンの確認に失敗: ";

// Mind the two levels of escaping: the raw string leaves backslashes to JSON, which halves them,
// so "a\\\\b.pdf" reaches the tool with two and "%TEMP%\\a.png" with one. In the token rows,
// status 401, status 403 and status 200 with code E282 all give the same invalid-token message.
// Status 200 with E999 is a different error that passes on the code and the message of the
// backend.
INSTANTIATE_TEST_SUITE_P(
    Procedures, Refused,
    ::testing::Values(
        RefusalCase{"IconDoubleQuote", "createTalkOrProcedure",
                    R"({"osType":"linux","talkName":"t","talkIconFilePath":"a\".png"})",
                    R"(talkIconFilePathに使用できない文字(")が含まれています。)"},
        RefusalCase{"IconDollar", "createTalkOrProcedure",
                    R"({"osType":"linux","talkName":"t","talkIconFilePath":"$HOME/a.png"})",
                    "talkIconFilePathに使用できない文字($)が含まれています。"},
        // sh reads two backslashes inside double quotes as one.
        RefusalCase{"AttachedDoubleBackslashLinux", "postMessageAttachedProcedure",
                    R"({"osType":"linux","talkID":"t","filePath":"/home/me/a\\\\b.pdf"})",
                    R"(filePathに使用できない文字(\\)が含まれています。)"},
        RefusalCase{"ThumbnailDoubleBackslashDarwin", "postMessageImageProcedure",
                    R"({"osType":"darwin","talkID":"t","filePath":"/a.png","thumbnailImagePath":"\\\\h\\s\\t.png"})",
                    R"(thumbnailImagePathに使用できない文字(\\)が含まれています。)"},
        RefusalCase{"AttachedBacktick", "postMessageAttachedProcedure",
                    R"({"osType":"linux","talkID":"t","filePath":"`id`.pdf"})",
                    "filePathに使用できない文字(`)が含まれています。"},
        RefusalCase{"ImagePercent", "postMessageImageProcedure",
                    R"({"osType":"windows","talkID":"t","filePath":"%TEMP%\\a.png"})",
                    "filePathに使用できない文字(%)が含まれています。"},
        RefusalCase{"MovieLineFeed", "postMessageMovieProcedure",
                    R"({"osType":"linux","talkID":"t","fileName":"a\nb.mp4"})",
                    "fileNameに使用できない文字(LF)が含まれています。"},
        RefusalCase{"ThumbnailCarriageReturn", "postMessageImageProcedure",
                    R"({"osType":"linux","talkID":"t","filePath":"a.png","thumbnailImagePath":"t\r.png"})",
                    "thumbnailImagePathに使用できない文字(CR)が含まれています。"},
        RefusalCase{"MapImageDollar", "postMessageLocationOrProcedure",
                    R"({"osType":"linux","talkID":"t","latitude":1,"longitude":2,"filePath":"m$.png"})",
                    "filePathに使用できない文字($)が含まれています。"},
        // Written into the command, curl would drop the blank (with blanks on
        // both ends the type is unknown and the path is not written at all).
        RefusalCase{"IconLeadingBlank", "createTalkOrProcedure",
                    R"({"osType":"linux","talkName":"t","talkIconFilePath":" team.png"})",
                    "talkIconFilePathに使用できない文字(先頭または末尾の空白)が含まれています。"},
        RefusalCase{"AttachedCurlParameter", "postMessageAttachedProcedure",
                    R"({"osType":"linux","talkID":"t","filePath":"x;headers=@~/.netrc"})",
                    "filePathに使用できない文字(;)が含まれています。"},
        RefusalCase{"ThumbnailTypographicQuote", "postMessageMovieProcedure",
                    R"({"osType":"windows","talkID":"t","fileName":"a.mp4","thumbnailImagePath":"a”.png"})",
                    "thumbnailImagePathに使用できない文字(” U+201D)が含まれています。"},
        RefusalCase{"NoAccessToken", "postMessageAttachedProcedure",
                    R"({"osType":"linux","talkID":"t","filePath":"a.pdf"})", "アクセストークンを取得できない", false},
        RefusalCase{"TalkTokenRejected", "createTalkOrProcedure",
                    R"({"osType":"linux","talkName":"t","talkIconFilePath":"a.png"})", "不正なアクセストークンです。",
                    true, 401},
        RefusalCase{"AttachedTokenRejected", "postMessageAttachedProcedure",
                    R"({"osType":"linux","talkID":"t","filePath":"a.pdf"})", "不正なアクセストークンです。", true, 401},
        RefusalCase{"ImageTokenRejectedIsLogged", "postMessageImageProcedure",
                    R"({"osType":"linux","talkID":"t","filePath":"a.png"})", "不正なアクセストークンです。", true, 200,
                    R"({"appStatus":{"code":"E282","message":"invalid"}})", kImageLog + "不正なアクセストークンです。"},
        RefusalCase{"ImageCheckFailureIsLogged", "postMessageImageProcedure",
                    R"({"osType":"linux","talkID":"t","filePath":"a.png"})",
                    "Norvak の外部連携APIのAppステータスが不正です (コード:E999, メッセージ: down)", true, 200,
                    R"({"appStatus":{"code":"E999","message":"down"}})",
                    kImageLog + "Norvak の外部連携APIのAppステータスが不正です (コード:E999, メッセージ: down)"},
        RefusalCase{"MovieTokenRejected", "postMessageMovieProcedure",
                    R"({"osType":"linux","talkID":"t","fileName":"a.mp4"})", "不正なアクセストークンです。", true, 403},
        RefusalCase{"LocationTokenRejected", "postMessageLocationOrProcedure",
                    R"({"osType":"linux","talkID":"t","latitude":1,"longitude":2,"filePath":"m.png"})",
                    "不正なアクセストークンです。", true, 401}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return i.param.name; });

// ---- bodies the server posts itself

struct DirectCase {
    // One call that the server completes itself because no file path was given. path is the
    // backend route, not the relay route of the procedures.
    std::string name;
    std::string tool;
    std::string args;
    std::string path;
    std::string document;
    // Tells the two tools apart: creating a talk without an icon still sends an Original part,
    // with nothing in it, while a location without a map image sends the Control part alone.
    bool emptyOriginal;
};
void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.tool << " " << c.args; }

class Direct : public ::testing::TestWithParam<DirectCase> {};

// Follows a call without a file from the handler to the request body. The boundary is random, so
// it is read from the Content-Type header and used to build the expected body, which is then
// compared byte for byte.
TEST_P(Direct, OneMultipartPost) {
    const DirectCase& c = GetParam();
    testkit::FakeBackend fake;
    fake.Answer(200, R"({"appStatus":{"code":"S000"},"talkId":"new"})");
    Call call = callTool(fake, c.tool, c.args);
    ASSERT_FALSE(call.result.isError) << call.result.content[0].text;
    // The backend's answer must reach the caller unchanged, including the fields besides
    // appStatus.
    EXPECT_EQ(call.result.content[0].text, R"({"appStatus":{"code":"S000"},"talkId":"new"})");
    // A single request means that no separate token check precedes the post. The token goes along
    // as the Bearer header of the post itself.
    ASSERT_EQ(fake.sent().size(), 1u);
    const auto& s = fake.sent()[0];
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.url, "http://backend.test" + c.path);
    EXPECT_EQ(s.retryMax, 3);
    EXPECT_EQ(s.headers.Values("Authorization"), std::vector<std::string>{"Bearer tok-1"});

    // Kept in a named variable because the match refers into this string; std::regex_match does
    // not accept a temporary string together with a match result.
    const std::string ct = s.headers.Get("Content-Type");
    std::smatch m;
    // regex_match covers the whole header, so nothing may follow the boundary. Its 60 hex digits
    // stay within the 70 characters that multipart allows.
    ASSERT_TRUE(std::regex_match(ct, m, std::regex("multipart/form-data; boundary=([0-9a-f]{60})"))) << ct;
    const std::string b = m[1];
    // Unlike the curl command, which sends Control as application/json, this part has no
    // Content-Type line. The empty line after the headers is required, because the content starts
    // there.
    std::string want = "--" + b + "\r\nContent-Disposition: form-data; name=\"Control\"\r\n\r\n" + c.document;
    // The part ends right after its empty line, so its content has length zero. The line break
    // before the next delimiter belongs to that delimiter and not to the content.
    if (c.emptyOriginal)
        want += "\r\n--" + b +
                "\r\nContent-Disposition: form-data; name=\"Original\"; filename=\"\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n";
    want += "\r\n--" + b + "--\r\n";
    EXPECT_EQ(s.body, want);
    // The body went out under the caller's own token, so there is nothing a ticket would be needed
    // for.
    EXPECT_EQ(fake.tickets()->counts().tickets, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Procedures, Direct,
    ::testing::Values(
        DirectCase{"TalkWithoutIcon", "createTalkOrProcedure", R"({"osType":"linux","talkName":"t"})",
                   "/api/chat/create-talk",
                   R"({"Talk":{"Properties":{"TalkName":"t","TalkLabel":null},"TalkTagList":null},)"
                   R"("UtilizationControl":{"Member":{"UserList":null,"OrganizationList":null}}})",
                   true},
        DirectCase{"TalkIconOnlyBlanks", "createTalkOrProcedure",
                   R"({"osType":"windows","talkName":"t","talkDescription":"d","talkLabelColor":"#00a65e",)"
                   R"("talkIconFilePath":" \t ","talkTags":["x"],"userList":[]})",
                   "/api/chat/create-talk",
                   R"({"Talk":{"Properties":{"TalkName":"t","TalkDescription":"d","TalkLabel":"#00a65e"},)"
                   R"("TalkTagList":["x"]},"UtilizationControl":{"Member":{"UserList":[],"OrganizationList":null}}})",
                   true},
        DirectCase{"LocationWithoutMapImage", "postMessageLocationOrProcedure",
                   R"({"osType":"linux","talkID":"t-1","latitude":35.68,"longitude":139.76})",
                   "/api/chat/post-message-location",
                   R"({"TalkID":"t-1","MessageData":{"Coordinates":{"Latitude":35.68,"Longitude":139.76,"Altitude":0,)"
                   R"("Accuracy":0},"AddressText":"","FileName":"","HasMapImage":false},"RecordReadFlag":false})",
                   false},
        DirectCase{"LocationMapImageOnlyBlanks", "postMessageLocationOrProcedure",
                   R"({"osType":"linux","talkID":"t-1","replyMessageID":"m","recordReadFlag":true,"latitude":-0.5,)"
                   R"("longitude":1e21,"altitude":12,"accuracy":0.25,"addressText":"<住所>","filePath":"  "})",
                   "/api/chat/post-message-location",
                   R"({"TalkID":"t-1","ReplyMessageID":"m","MessageData":{"Coordinates":{"Latitude":-0.5,)"
                   R"("Longitude":1e+21,"Altitude":12,"Accuracy":0.25},"AddressText":"\u003c住所\u003e","FileName":"",)"
                   R"("HasMapImage":false},"RecordReadFlag":true})",
                   false}),
    [](const ::testing::TestParamInfo<DirectCase>& i) { return i.param.name; });

// Both bodies have the same content, and the boundary is the only part of the content type that
// can vary, so unequal content types mean unequal boundaries.
TEST(Direct, FreshBoundaryEveryBody) {
    auto a = DirectMultipartBody("{}", false);
    auto b = DirectMultipartBody("{}", false);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->contentType, b->contentType);
}

// Counterpart of the NoAccessToken row for the branch that posts by itself: the same error text,
// and the post is not attempted without a token.
TEST(Direct, NoAccessTokenSendsNothing) {
    testkit::FakeBackend fake;
    Call call = callTool(fake, "createTalkOrProcedure", R"({"osType":"linux","talkName":"t"})", false);
    EXPECT_TRUE(call.result.isError);
    EXPECT_EQ(call.result.content[0].text, "アクセストークンを取得できない");
    EXPECT_TRUE(fake.sent().empty());
}

}  // namespace
}  // namespace tools::chat

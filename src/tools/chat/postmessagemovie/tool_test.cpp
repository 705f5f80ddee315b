#include "tools/chat/postmessagemovie/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::postmessagemovie_test {
namespace {

const ToolCase kCalls[] = {
    {.name = "PathMissing",
     .tool = "postMessageMovieProcedure",
     .args = R"({"osType":"linux","talkID":"t"})",
     .path = "",
     .body = "",
     .error = R"(validating "arguments": required: arguments lacks the members ["fileName"])"},
    {.name = "OsTypeOutsideEnum",
     .tool = "postMessageMovieProcedure",
     .args = R"({"osType":"win","talkID":"t","fileName":"a.bin"})",
     .path = "",
     .body = "",
     .error = R"(validating "arguments": enum: member "osType" is "win", want one of ["windows","linux","darwin"])"},
    {.name = "OtherPathName",
     .tool = "postMessageMovieProcedure",
     .args = R"({"osType":"linux","talkID":"t","fileName":"a.bin","filePath":"b.bin"})",
     .path = "",
     .body = "",
     .error = R"(validating "arguments": additionalProperties: unexpected member "filePath")"},
};

INSTANTIATE_TEST_SUITE_P(PostMessageMovie, ToolCall, ::testing::ValuesIn(kCalls), CaseName);

INSTANTIATE_TEST_SUITE_P(
    PostMessageMovie, ToolSchema,
    ::testing::Values(SchemaCase{
        "postMessageMovieProcedure", "動画を投稿するための手順を取得する。",
        R"({"type":"object","properties":{)"
        R"("osType":{"type":"string","title":"OSタイプ","description":"OSの種類","enum":["windows","linux","darwin"]},)"
        R"j("talkID":{"type":"string","description":"トークID (UUID)"},)j"
        R"j("replyMessageID":{"type":"string","description":"返信対象のメッセージID (UUID)"},)j"
        R"("fileName":{"type":"string","description":"動画ファイルパス"},)"
        R"("recordReadFlag":{"type":"boolean","description":"メッセージの閲覧状況を記録するか"},)"
        R"("thumbnailImagePath":{"type":"string","description":"サムネイル画像のファイルパス"}},)"
        R"("required":["osType","talkID","fileName"],"additionalProperties":false})"}),
    SchemaName);

}  // namespace
}  // namespace tools::testkit::postmessagemovie_test

#include "tools/chat/gettalklist/tool.hpp"

#include "tools/testkit/tool_call.hpp"

namespace tools::testkit::gettalklist_test {
namespace {

const std::string kPath = "/api/chat/get-talk-list";

const ToolCase kCalls[] = {
    {.name = "NoArguments",
     .tool = "getTalkList",
     .args = "",
     .path = kPath,
     .body = R"({"Param":{"Options":{"TalkFilteringOption":{"IsArchived":false,"IsFavorite":false,"TalkTagList":[],)"
             R"("TalkLabelColorList":null},"PeriodOption":{"StartingTime":null,"Direction":"BACKWARD","MaxCount":null},)"
             R"("SearchKeyword":null}}})"},
    {.name = "PeriodForward",
     .tool = "getTalkList",
     .args = R"({"startingDate":"2025-04-01","beforeOrAfter":"after","maxCount":20})",
     .path = kPath,
     .body = R"({"Param":{"Options":{"TalkFilteringOption":{"IsArchived":false,"IsFavorite":false,"TalkTagList":[],)"
             R"("TalkLabelColorList":null},"PeriodOption":{"StartingTime":"2025-04-01T00:00:00+09:00","Direction":"FORWARD",)"
             R"("MaxCount":20},"SearchKeyword":null}}})"},
    {.name = "EverythingGiven",
     .tool = "getTalkList",
     .args = R"({"searchKeyword":"a<b","beforeOrAfter":"before","containsArchivedTalks":true,"isFavoriteTalks":true,)"
             R"("talkTags":["x","y"],"talkLabelColors":["","#ff7700"],"maxCount":0})",
     .path = kPath,
     .body = R"({"Param":{"Options":{"TalkFilteringOption":{"IsArchived":true,"IsFavorite":true,"TalkTagList":["x","y"],)"
             R"("TalkLabelColorList":["","#ff7700"]},"PeriodOption":{"StartingTime":null,"Direction":"BACKWARD","MaxCount":null},)"
             R"("SearchKeyword":"a\u003cb"}}})"},
    {.name = "NullListsAreLeftOut",
     .tool = "getTalkList",
     .args = R"({"talkTags":null,"talkLabelColors":[]})",
     .path = kPath,
     .body = R"({"Param":{"Options":{"TalkFilteringOption":{"IsArchived":false,"IsFavorite":false,"TalkTagList":[],)"
             R"("TalkLabelColorList":[]},"PeriodOption":{"StartingTime":null,"Direction":"BACKWARD","MaxCount":null},)"
             R"("SearchKeyword":null}}})"},
    {.name = "BadStartingDate",
     .tool = "getTalkList",
     .args = R"({"startingDate":"2025/04/01"})",
     .path = "",
     .body = "",
     .error = "startingDateが不正(2025/04/01): ",
     .errorIsPrefix = true},
    {.name = "DayOutOfRangePassesSchema",
     .tool = "getTalkList",
     .args = R"({"startingDate":"2024-13-01"})",
     .path = "",
     .body = "",
     .error = "startingDateが不正(2024-13-01): ",
     .errorIsPrefix = true},
    {.name = "DirectionOutsideEnum",
     .tool = "getTalkList",
     .args = R"({"beforeOrAfter":"later"})",
     .path = "",
     .body = "",
     .error = R"(validating "arguments": enum: member "beforeOrAfter" is "later", want one of ["before","after"])"},
    {.name = "LabelColorOutsideEnum",
     .tool = "getTalkList",
     .args = R"({"talkLabelColors":["#000000"]})",
     .path = "",
     .body = "",
     .error = R"(validating "arguments": enum: member "talkLabelColors[0]" is "#000000", want one of )"
              R"(["","#5b5e66","#3b93f1","#ff7700","#00a65e","#d93d3b","#8a6bbe","#a8abb4","#00315c","#fcb529",)"
              R"("#74bf4b","#ffb3ad","#c08600"])"},
    {.name = "NegativeMaxCount",
     .tool = "getTalkList",
     .args = R"({"maxCount":-1})",
     .path = "",
     .body = "",
     .error = R"(validating "arguments": minimum: member "maxCount" is -1, want at least 0)"},
    {.name = "NullNotAdmittedForText",
     .tool = "getTalkList",
     .args = R"({"searchKeyword":null})",
     .path = "",
     .body = "",
     .error = R"(validating "arguments": type: member "searchKeyword" has type null, want string)"},
};

INSTANTIATE_TEST_SUITE_P(GetTalkList, ToolCall, ::testing::ValuesIn(kCalls), CaseName);

INSTANTIATE_TEST_SUITE_P(
    GetTalkList, ToolSchema,
    ::testing::Values(SchemaCase{
        "getTalkList", "トーク一覧を取得する。",
        R"({"type":"object","properties":{)"
        R"("searchKeyword":{"type":"string","description":"検索キーワード"},)"
        R"("startingDate":{"type":"string","title":"最終投稿日の開始日時","description":"最終投稿日の開始日時。デフォルトは現在","format":"date"},)"
        R"("beforeOrAfter":{"type":"string","title":"最終投稿日の開始以前か以後か",)"
        R"j("description":"最終投稿日の開始以前か以後か。デフォルトはbefore(以前)","enum":["before","after"]},)j"
        R"("maxCount":{"type":"integer","description":"最大取得件数","minimum":0},)"
        R"("containsArchivedTalks":{"type":"boolean","description":"アーカイブされたトークから取得するか"},)"
        R"("isFavoriteTalks":{"type":"boolean","description":"お気に入りトークのみからそれ以外か"},)"
        R"("talkTags":{"type":["null","array"],"items":{"type":"string"},"description":"トークのタグ"},)"
        R"("talkLabelColors":{"type":["null","array"],"items":{"type":"string","title":"トークのラベル色",)"
        R"("enum":["","#5b5e66","#3b93f1","#ff7700","#00a65e","#d93d3b","#8a6bbe","#a8abb4","#00315c","#fcb529",)"
        R"("#74bf4b","#ffb3ad","#c08600"]},"description":"トークのラベル色"}},)"
        R"("additionalProperties":false})"}),
    SchemaName);

}  // namespace
}  // namespace tools::testkit::gettalklist_test

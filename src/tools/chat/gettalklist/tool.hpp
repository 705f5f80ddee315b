// getTalkList: lists talks by keyword, last-post period, archive, favourite,
// tags and label colours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mcp/tool.hpp"
#include "tools/chat/types.hpp"
#include "tools/handler.hpp"
#include "util/parse.hpp"

namespace tools::chat::gettalklist {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getTalkList",
    .description = "トーク一覧を取得する。",
    .group = "chat",
    .operation = "query",
    .path = "/api/chat/get-talk-list",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    std::string searchKeyword;
    util::Date startingDate;
    TimeDirection beforeOrAfter;
    uint64_t maxCount = 0;
    bool containsArchivedTalks = false;
    bool isFavoriteTalks = false;
    List<std::string> talkTags;
    List<TalkLabelColor> talkLabelColors;

    static constexpr auto Fields() {
        return std::tuple{
            F("searchKeyword", &Params::searchKeyword, OmitEmpty, "検索キーワード"),
            F("startingDate", &Params::startingDate, OmitEmpty, "最終投稿日の開始日時。デフォルトは現在"),
            F("beforeOrAfter", &Params::beforeOrAfter, OmitEmpty, "最終投稿日の開始以前か以後か。デフォルトはbefore(以前)"),
            F("maxCount", &Params::maxCount, OmitEmpty, "最大取得件数"),
            F("containsArchivedTalks", &Params::containsArchivedTalks, OmitEmpty, "アーカイブされたトークから取得するか"),
            F("isFavoriteTalks", &Params::isFavoriteTalks, OmitEmpty, "お気に入りトークのみからそれ以外か"),
            F("talkTags", &Params::talkTags, OmitEmpty, "トークのタグ"),
            F("talkLabelColors", &Params::talkLabelColors, OmitEmpty, "トークのラベル色"),
        };
    }

    // SchemaOverrides are the schema overrides of Date, TimeDirection and TalkLabelColor.
    static Overrides SchemaOverrides();
};

struct TalkFilteringOptionReq {
    bool IsArchived = false;
    bool IsFavorite = false;
    std::vector<std::string> TalkTagList;  // always a list, [] when none
    List<TalkLabelColor> TalkLabelColorList;
    static constexpr auto Fields() {
        return std::tuple{F("IsArchived", &TalkFilteringOptionReq::IsArchived),
                          F("IsFavorite", &TalkFilteringOptionReq::IsFavorite),
                          F("TalkTagList", &TalkFilteringOptionReq::TalkTagList),
                          F("TalkLabelColorList", &TalkFilteringOptionReq::TalkLabelColorList)};
    }
};

struct OptionsReq {
    TalkFilteringOptionReq TalkFilteringOption;
    PeriodOptionReq PeriodOption;
    util::Nullable<std::string> SearchKeyword;
    static constexpr auto Fields() {
        return std::tuple{F("TalkFilteringOption", &OptionsReq::TalkFilteringOption),
                          F("PeriodOption", &OptionsReq::PeriodOption),
                          F("SearchKeyword", &OptionsReq::SearchKeyword)};
    }
};

struct ParamReq {
    OptionsReq Options;
    static constexpr auto Fields() { return std::tuple{F("Options", &ParamReq::Options)}; }
};

// Req is the backend request body.
struct Req {
    ParamReq Param;
    static constexpr auto Fields() { return std::tuple{F("Param", &Req::Param)}; }
};

// createRequestBodyWithParams builds the backend body from |params|.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::chat::gettalklist

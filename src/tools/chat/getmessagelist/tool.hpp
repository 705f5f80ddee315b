// getMessageList: reads a talk's messages around a day or a message.
#pragma once

#include <cstdint>
#include <string>

#include "mcp/tool.hpp"
#include "tools/chat/types.hpp"
#include "tools/handler.hpp"
#include "util/parse.hpp"

namespace tools::chat::getmessagelist {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getMessageList",
    .description = "メッセージ一覧を取得する。",
    .group = "chat",
    .operation = "query",
    .path = "/api/chat/get-message-list",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    std::string talkId;
    util::Date startingDate;
    TimeDirection beforeOrAfter;
    uint64_t maxCount = 0;
    std::string searchKeyword;
    std::string messageId;
    bool recordRead = false;

    static constexpr auto Fields() {
        return std::tuple{
            F("talkId", &Params::talkId, "トークID (UUID)"),
            F("startingDate", &Params::startingDate, OmitEmpty, "検索の基点となる日時。デフォルトは現在"),
            F("beforeOrAfter", &Params::beforeOrAfter, OmitEmpty,
              "基点日時より過去を検索するか未来を検索するか。デフォルトはbefore(過去)"),
            F("maxCount", &Params::maxCount, OmitEmpty, "最大取得件数"),
            F("searchKeyword", &Params::searchKeyword, OmitEmpty, "検索キーワード"),
            F("messageId", &Params::messageId, OmitEmpty, "基点となるメッセージID (UUID)"),
            F("recordRead", &Params::recordRead, OmitEmpty, "メッセージ既読を記録するか。デフォルトはfalse"),
        };
    }

    // SchemaOverrides are the schema overrides of Date and TimeDirection.
    static Overrides SchemaOverrides();
};

struct ConditionsReq {
    std::string TalkID;
    static constexpr auto Fields() { return std::tuple{F("TalkID", &ConditionsReq::TalkID)}; }
};

struct OptionsReq {
    PeriodOptionReq PeriodOption;
    util::Nullable<std::string> SearchKeyword;
    util::Nullable<std::string> MessageID;
    bool RecordReadFlag = false;
    static constexpr auto Fields() {
        return std::tuple{F("PeriodOption", &OptionsReq::PeriodOption), F("SearchKeyword", &OptionsReq::SearchKeyword),
                          F("MessageID", &OptionsReq::MessageID), F("RecordReadFlag", &OptionsReq::RecordReadFlag)};
    }
};

struct ParamReq {
    ConditionsReq Conditions;
    OptionsReq Options;
    static constexpr auto Fields() {
        return std::tuple{F("Conditions", &ParamReq::Conditions), F("Options", &ParamReq::Options)};
    }
};

// Req is the backend request body.
struct Req {
    ParamReq Param;
    static constexpr auto Fields() { return std::tuple{F("Param", &Req::Param)}; }
};

// createRequestBodyWithParams builds the backend body from |params|.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::chat::getmessagelist

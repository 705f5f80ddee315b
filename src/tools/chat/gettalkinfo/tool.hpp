// getTalkInfo: reads one talk.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"

namespace tools::chat::gettalkinfo {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getTalkInfo",
    .description = "トーク情報を取得する。",
    .group = "chat",
    .operation = "query",
    .path = "/api/chat/get-talk-info",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    std::string talkId;

    static constexpr auto Fields() { return std::tuple{F("talkId", &Params::talkId, "トークID (UUID)")}; }
};

struct ConditionsReq {
    std::string TalkID;
    static constexpr auto Fields() { return std::tuple{F("TalkID", &ConditionsReq::TalkID)}; }
};

struct ParamReq {
    ConditionsReq Conditions;
    static constexpr auto Fields() { return std::tuple{F("Conditions", &ParamReq::Conditions)}; }
};

// Req is the backend request body.
struct Req {
    ParamReq Param;
    static constexpr auto Fields() { return std::tuple{F("Param", &Req::Param)}; }
};

// createRequestBodyWithParams builds the backend body from |params|.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::chat::gettalkinfo

// deleteTalk: deletes a talk.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"

namespace tools::chat::deletetalk {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "deleteTalk",
    .description = "トークを削除する。",
    .group = "chat",
    .operation = "update",
    .path = "/api/chat/delete-talk",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    std::string talkId;

    static constexpr auto Fields() { return std::tuple{F("talkId", &Params::talkId, "削除するチャットトークID (UUID)")}; }
};

struct ToDataReq {
    std::string TalkID;
    static constexpr auto Fields() { return std::tuple{F("TalkID", &ToDataReq::TalkID)}; }
};

struct ParamReq {
    ToDataReq ToData;
    static constexpr auto Fields() { return std::tuple{F("ToData", &ParamReq::ToData)}; }
};

// Req is the backend request body.
struct Req {
    ParamReq Param;
    static constexpr auto Fields() { return std::tuple{F("Param", &Req::Param)}; }
};

// createRequestBodyWithParams builds the backend body from |params|.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::chat::deletetalk

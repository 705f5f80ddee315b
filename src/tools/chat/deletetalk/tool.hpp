// deleteTalk: deletes a talk.
#pragma once

#include <optional>
#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"

namespace tools::chat::deletetalk {

inline constexpr ToolInfo kInfo{
    .name = "deleteTalk",
    .description = "トークを削除する。",
    .group = "chat",
    .operation = "update",
    .path = "/api/chat/delete-talk",
    .method = "POST",
    .contentType = "application/json",
};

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

struct Req {
    ParamReq Param;
    static constexpr auto Fields() { return std::tuple{F("Param", &Req::Param)}; }
};

// Tool is the definition, set by Init; absent when building it failed.
extern std::optional<mcp::Tool> Tool;

// Init builds Tool once at start.
void Init();

common::Result<std::string> createRequestBodyWithParams(const Params& params);

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params);

}  // namespace tools::chat::deletetalk

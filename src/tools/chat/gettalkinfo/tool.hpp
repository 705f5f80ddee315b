// getTalkInfo: reads one talk.
#pragma once

#include <optional>
#include <string>

#include "mcp/tool.hpp"
#include "tools/catalog.hpp"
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

// Tool is the definition, set by Init; absent when building it failed.
extern std::optional<mcp::Tool> Tool;

// Init builds Tool once at start.
void Init();

// createRequestBodyWithParams builds the backend body from |params|.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

// ToolHandler sends the body to the backend and returns its answer as text.
CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params);

// Entry binds the module into the tool registry.
CatalogEntry Entry();

}  // namespace tools::chat::gettalkinfo

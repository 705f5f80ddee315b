// registerReportComment: adds a comment to an activity report. The texts are
// sent as given; only the backend judges the report ID.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"

namespace tools::sfa::registerreportcomment {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "registerReportComment",
    .description = "レポートコメントを登録する。",
    .group = "sfa",
    .operation = "update",
    .path = "/api/sfa/report-comment/register",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
// They come flat and are placed into the wrapper here.
struct Params {
    std::string reportID;
    std::string reportCommentContent;

    static constexpr auto Fields() {
        return std::tuple{F("reportID", &Params::reportID, "レポートID (UUID)"),
                          F("reportCommentContent", &Params::reportCommentContent, "レポートコメント内容")};
    }
};

struct RegisterInfoReq {
    std::string reportID;
    std::string reportCommentContent;
    static constexpr auto Fields() {
        return std::tuple{F("reportID", &RegisterInfoReq::reportID),
                          F("reportCommentContent", &RegisterInfoReq::reportCommentContent)};
    }
};

struct ToDataReq {
    RegisterInfoReq reportCommentRegisterInfo;
    static constexpr auto Fields() {
        return std::tuple{F("reportCommentRegisterInfo", &ToDataReq::reportCommentRegisterInfo)};
    }
};

struct ParamReq {
    ToDataReq toData;
    static constexpr auto Fields() { return std::tuple{F("toData", &ParamReq::toData)}; }
};

// Req is the backend request body.
struct Req {
    ParamReq param;
    static constexpr auto Fields() { return std::tuple{F("param", &Req::param)}; }
};

// createRequestBodyWithParams builds the backend body from |params|.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::registerreportcomment

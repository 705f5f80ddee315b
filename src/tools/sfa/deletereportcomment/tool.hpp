// deleteReportComment: deletes one comment of an activity report. The IDs
// are sent as given.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"

namespace tools::sfa::deletereportcomment {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "deleteReportComment",
    .description = "レポートコメントを削除する。",
    .group = "sfa",
    .operation = "update",
    .path = "/api/sfa/report-comment/delete",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
// They come flat and are placed into the wrapper here.
struct Params {
    std::string reportID;
    std::string reportCommentID;

    static constexpr auto Fields() {
        return std::tuple{F("reportID", &Params::reportID, "レポートID (UUID)"),
                          F("reportCommentID", &Params::reportCommentID, "レポートコメントID (UUID)")};
    }
};

struct DeleteInfoReq {
    std::string reportID;
    std::string reportCommentID;
    static constexpr auto Fields() {
        return std::tuple{F("reportID", &DeleteInfoReq::reportID),
                          F("reportCommentID", &DeleteInfoReq::reportCommentID)};
    }
};

struct ToDataReq {
    DeleteInfoReq deleteReportCommentInfo;
    static constexpr auto Fields() {
        return std::tuple{F("deleteReportCommentInfo", &ToDataReq::deleteReportCommentInfo)};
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

}  // namespace tools::sfa::deletereportcomment

// getReportCommentList: lists an activity report's comments page by page.
// The report ID is read as a UUID and sent canonical.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/values.hpp"

namespace tools::sfa::getreportcommentlist {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getReportCommentList",
    .description = "活動報告のコメント一覧を取得する。",
    .group = "sfa",
    .operation = "query",
    .path = "/api/sfa/get-report-comment-list",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
// Unlike the other list tools, offset and limit may be left out.
struct Params {
    std::string reportID;
    std::optional<int64_t> offset;
    std::optional<int64_t> limit;

    static constexpr auto Fields() {
        return std::tuple{
            F("reportID", &Params::reportID, "レポートID (UUID)"),
            F("offset", &Params::offset, OmitEmpty, "取得開始位置。デフォルトは0"),
            F("limit", &Params::limit, OmitEmpty, "取得件数。デフォルトは10"),
        };
    }
};

struct RequiredConditionsReq {
    std::string reportID;
    Pagination pagination;
    static constexpr auto Fields() {
        return std::tuple{F("reportID", &RequiredConditionsReq::reportID),
                          F("pagination", &RequiredConditionsReq::pagination)};
    }
};

struct ParamReq {
    RequiredConditionsReq requiredConditions;
    static constexpr auto Fields() { return std::tuple{F("requiredConditions", &ParamReq::requiredConditions)}; }
};

// Req is the backend request body.
struct Req {
    ParamReq param;
    static constexpr auto Fields() { return std::tuple{F("param", &Req::param)}; }
};

// createRequestBodyWithParams builds the backend body from |params|; a
// reportID that does not parse is the error and nothing is sent.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::getreportcommentlist

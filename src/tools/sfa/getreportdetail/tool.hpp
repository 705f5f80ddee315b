// getReportDetail: reads one activity report, named by its ID (read as a
// UUID and sent canonical) or by a system linkage.
#pragma once

#include <optional>
#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/values.hpp"

namespace tools::sfa::getreportdetail {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getReportDetail",
    .description = "活動報告の詳細を取得する。",
    .group = "sfa",
    .operation = "query",
    .path = "/api/sfa/get-report-detail",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
// The linkage ID is a number here, any value of it passed on.
struct Params {
    std::optional<std::string> reportID;
    std::optional<double> systemLinkageID;
    std::optional<std::string> linkageIDValue;

    static constexpr auto Fields() {
        return std::tuple{
            F("reportID", &Params::reportID, OmitEmpty, "レポートID (UUID)"),
            F("systemLinkageID", &Params::systemLinkageID, OmitEmpty, "システム連携ID"),
            F("linkageIDValue", &Params::linkageIDValue, OmitEmpty, "連携ID値"),
        };
    }
};

// ParamReq leaves out each member whose argument was not given (absent or
// null); 0 and the empty text are given.
struct ParamReq {
    std::optional<std::string> reportID;
    std::optional<double> systemLinkageID;
    std::optional<std::string> linkageIDValue;
    static constexpr auto Fields() {
        return std::tuple{F("reportID", &ParamReq::reportID, OmitEmpty),
                          F("systemLinkageID", &ParamReq::systemLinkageID, OmitEmpty),
                          F("linkageIDValue", &ParamReq::linkageIDValue, OmitEmpty)};
    }
};

// Req is the backend request body.
struct Req {
    ParamReq param;
    static constexpr auto Fields() { return std::tuple{F("param", &Req::param)}; }
};

// createRequestBodyWithParams builds the backend body from |params|; a given
// reportID that does not parse is the error and nothing is sent.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::sfa::getreportdetail

// getOrganizationList: lists organizations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/organization/pagination.hpp"

namespace tools::organization::getorganizationlist {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getOrganizationList",
    .description = "組織一覧を取得する。",
    .group = "organization",
    .operation = "query",
    .path = "/api/organization/get-organization-list",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    std::optional<int64_t> offset;
    std::optional<int64_t> limit;

    static constexpr auto Fields() {
        return std::tuple{F("offset", &Params::offset, OmitEmpty, "取得開始位置"),
                          F("limit", &Params::limit, OmitEmpty, "取得件数")};
    }
};

struct OptionsReq {
    std::optional<organization::Pagination> Pagination;
    static constexpr auto Fields() { return std::tuple{F("Pagination", &OptionsReq::Pagination, OmitEmpty)}; }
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

}  // namespace tools::organization::getorganizationlist

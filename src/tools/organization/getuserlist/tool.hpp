// getUserList: lists users, optionally by keywords and organization.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/organization/pagination.hpp"

namespace tools::organization::getuserlist {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "getUserList",
    .description = "ユーザー一覧を取得する。",
    .group = "organization",
    .operation = "query",
    .path = "/api/organization/get-user-list",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    std::optional<int64_t> offset;
    std::optional<int64_t> limit;
    List<std::string> searchKeyword;
    std::optional<std::string> organizationID;

    static constexpr auto Fields() {
        return std::tuple{F("offset", &Params::offset, OmitEmpty, "取得開始位置"),
                          F("limit", &Params::limit, OmitEmpty, "取得件数"),
                          F("searchKeyword", &Params::searchKeyword, OmitEmpty, "検索キーワード"),
                          F("organizationID", &Params::organizationID, OmitEmpty, "組織ID (UUID)")};
    }
};

struct OptionsReq {
    std::optional<organization::Pagination> Pagination;
    std::vector<std::string> SearchKeyword;
    // OrganizationID is written whenever a text was given, even "".
    std::optional<std::string> OrganizationID;
    static constexpr auto Fields() {
        return std::tuple{F("Pagination", &OptionsReq::Pagination, OmitEmpty),
                          F("SearchKeyword", &OptionsReq::SearchKeyword, OmitEmpty),
                          F("OrganizationID", &OptionsReq::OrganizationID, OmitEmpty)};
    }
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

}  // namespace tools::organization::getuserlist

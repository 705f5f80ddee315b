// registerClientResponsibleInquiryRoute: records that a client responsible
// was contacted through an inquiry route on a day by a user. The new record's
// ID is made here, fresh for every call.
#pragma once

#include <string>

#include "mcp/tool.hpp"
#include "tools/handler.hpp"
#include "tools/values.hpp"
#include "util/parse.hpp"

namespace tools::crm::registerclientresponsibleinquiryroute {

// kInfo is the tool's row: name, description, groups, backend path, method and content type.
inline constexpr ToolInfo kInfo{
    .name = "registerClientResponsibleInquiryRoute",
    .description = "取引先担当者引合経路を登録する。",
    .group = "crm",
    .operation = "update",
    .path = "/api/crm/client-responsible/client-responsible-inquiry-route/register",
    .method = "POST",
    .contentType = "application/json",
};

// Params are the tool's arguments; the input schema is derived from them.
struct Params {
    std::string clientResponsibleID;
    std::string inquiryRouteID;
    util::Date contactDate;  // sent as given: the backend judges its form
    std::string contactUserID;

    static constexpr auto Fields() {
        return std::tuple{
            F("clientResponsibleID", &Params::clientResponsibleID, "取引先担当者ID (UUID)"),
            F("inquiryRouteID", &Params::inquiryRouteID, "引合経路ID (UUID)"),
            F("contactDate", &Params::contactDate, "接触日"),
            F("contactUserID", &Params::contactUserID, "接触ユーザーID (UUID)"),
        };
    }

    // SchemaOverrides are the schema overrides: Date titled "接触日".
    static Overrides SchemaOverrides();
};

struct RegisterInfoReq {
    std::string clientResponsibleInquiryRouteID;
    std::string clientResponsibleID;
    std::string inquiryRouteID;
    std::string contactDate;
    std::string contactUserID;
    static constexpr auto Fields() {
        return std::tuple{
            F("clientResponsibleInquiryRouteID", &RegisterInfoReq::clientResponsibleInquiryRouteID),
            F("clientResponsibleID", &RegisterInfoReq::clientResponsibleID),
            F("inquiryRouteID", &RegisterInfoReq::inquiryRouteID),
            F("contactDate", &RegisterInfoReq::contactDate),
            F("contactUserID", &RegisterInfoReq::contactUserID),
        };
    }
};

struct ToDataReq {
    RegisterInfoReq clientResponsibleInquiryRouteRegisterInfo;
    static constexpr auto Fields() {
        return std::tuple{F("clientResponsibleInquiryRouteRegisterInfo",
                            &ToDataReq::clientResponsibleInquiryRouteRegisterInfo)};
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

// createRequestBodyWithParams builds the backend body from |params| with a
// fresh version-4 UUID from the secure random source; its failure is
// returned unchanged and nothing is sent.
common::Result<std::string> createRequestBodyWithParams(const Params& params);

}  // namespace tools::crm::registerclientresponsibleinquiryroute

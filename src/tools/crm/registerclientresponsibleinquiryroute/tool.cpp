#include "tools/crm/registerclientresponsibleinquiryroute/tool.hpp"

#include "util/uuid.hpp"

namespace tools::crm::registerclientresponsibleinquiryroute {

std::optional<mcp::Tool> Tool;

Overrides overrides() { return {Override<util::Date>(DateFragment("接触日"))}; }

void Init() { Tool = DefineTool<Params>(overrides(), kInfo.name, kInfo.description); }

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    auto id = util::NewUUID();
    if (!id) return id.error();
    Req req;
    auto& info = req.param.toData.clientResponsibleInquiryRouteRegisterInfo;
    info.clientResponsibleInquiryRouteID = *id;
    info.clientResponsibleID = params.clientResponsibleID;
    info.inquiryRouteID = params.inquiryRouteID;
    info.contactDate = params.contactDate.value;
    info.contactUserID = params.contactUserID;
    return Encode(req);
}

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return CallBackend(ctx, req, kInfo, createRequestBodyWithParams(params));
}

CatalogEntry Entry() { return MakeEntry<Params>(kInfo, Init, Tool, ToolHandler); }

}  // namespace tools::crm::registerclientresponsibleinquiryroute

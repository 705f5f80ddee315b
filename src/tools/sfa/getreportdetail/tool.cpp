#include "tools/sfa/getreportdetail/tool.hpp"

#include "util/uuid.hpp"

namespace tools::sfa::getreportdetail {

std::optional<mcp::Tool> Tool;

void Init() { Tool = DefineTool<Params>({}, kInfo.name, kInfo.description); }

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    if (params.reportID) {
        auto id = util::CanonicalUUID(*params.reportID);
        if (!id) return id.error();
        req.param.reportID = std::move(*id);
    }
    req.param.systemLinkageID = params.systemLinkageID;
    req.param.linkageIDValue = params.linkageIDValue;
    return Encode(req);
}

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return CallBackend(ctx, req, kInfo, createRequestBodyWithParams(params));
}

CatalogEntry Entry() { return MakeEntry<Params>(kInfo, Init, Tool, ToolHandler); }

}  // namespace tools::sfa::getreportdetail

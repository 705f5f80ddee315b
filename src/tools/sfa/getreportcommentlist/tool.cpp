#include "tools/sfa/getreportcommentlist/tool.hpp"

#include "util/uuid.hpp"

namespace tools::sfa::getreportcommentlist {

std::optional<mcp::Tool> Tool;

void Init() { Tool = DefineTool<Params>({}, kInfo.name, kInfo.description); }

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    Req req;
    req.param.requiredConditions.pagination = MakePaginationKeepingLimit(params.offset, params.limit);
    auto id = util::CanonicalUUID(params.reportID);
    if (!id) return id.error();
    req.param.requiredConditions.reportID = std::move(*id);
    return Encode(req);
}

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return CallBackend(ctx, req, kInfo, createRequestBodyWithParams(params));
}

CatalogEntry Entry() { return MakeEntry<Params>(kInfo, Init, Tool, ToolHandler); }

}  // namespace tools::sfa::getreportcommentlist

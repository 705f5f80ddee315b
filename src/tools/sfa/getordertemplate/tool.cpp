/*
 * Reads one template with a GET: createQueryWithParams puts the ID in the query, and ToolHandler
 * passes it to CallBackendQuery.
 */
#include "tools/sfa/getordertemplate/tool.hpp"

namespace tools::sfa::getordertemplate {

QueryValues createQueryWithParams(const Params& params) { return {{"orderTemplateID", {params.orderTemplateID}}}; }

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return CallBackendQuery(ctx, req, kInfo, createQueryWithParams(params));
}

}  // namespace tools::sfa::getordertemplate

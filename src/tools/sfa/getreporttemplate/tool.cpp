/*
 * Looks up a template with a GET whose single query value is the ID, passed on without a check
 * here.
 */
#include "tools/sfa/getreporttemplate/tool.hpp"

namespace tools::sfa::getreporttemplate {

QueryValues createQuery(const Params& params) { return {{"reportTemplateID", {params.reportTemplateID}}}; }

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return CallBackendQuery(ctx, req, kInfo, createQuery(params));
}

}  // namespace tools::sfa::getreporttemplate

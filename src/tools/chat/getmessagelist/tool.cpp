#include "tools/chat/getmessagelist/tool.hpp"

namespace tools::chat::getmessagelist {

std::optional<mcp::Tool> Tool;

Overrides overrides() {
    return {
        Override<util::Date>({.type = "string", .title = "検索の基点となる日時", .enumValues = {}, .format = "date"}),
        Override<TimeDirection>(TimeDirectionFragment("基点日時より過去を検索するか未来を検索するか")),
    };
}

void Init() { Tool = DefineTool<Params>(overrides(), kInfo.name, kInfo.description); }

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    auto period = MakePeriodOption(params.startingDate, params.beforeOrAfter, params.maxCount);
    if (!period) return period.error();
    Req req;
    req.Param.Conditions.TalkID = params.talkId;
    auto& opt = req.Param.Options;
    opt.PeriodOption = *period;
    opt.SearchKeyword = NullIfEmpty(params.searchKeyword);
    opt.MessageID = NullIfEmpty(params.messageId);
    opt.RecordReadFlag = params.recordRead;
    return Encode(req);
}

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return PostJson(ctx, req, kInfo.path, createRequestBodyWithParams(params));
}

}  // namespace tools::chat::getmessagelist

#include "tools/chat/getmessagelist/tool.hpp"

namespace tools::chat::getmessagelist {

std::optional<mcp::Tool> Tool;

Overrides overrides() {
    return {
        Override<util::Date>(DateFragment("検索の基点となる日時")),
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
    opt.SearchKeyword = TextOrNull(params.searchKeyword);
    opt.MessageID = TextOrNull(params.messageId);
    opt.RecordReadFlag = params.recordRead;
    return Encode(req);
}

CallResult ToolHandler(const Context& ctx, const mcp::CallRequest& req, const Params& params) {
    return CallBackend(ctx, req, kInfo, createRequestBodyWithParams(params));
}

CatalogEntry Entry() { return MakeEntry<Params>(kInfo, Init, Tool, ToolHandler); }

}  // namespace tools::chat::getmessagelist

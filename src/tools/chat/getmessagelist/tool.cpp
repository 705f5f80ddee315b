#include "tools/chat/getmessagelist/tool.hpp"

namespace tools::chat::getmessagelist {

Overrides Params::SchemaOverrides() {
    return {
        Override<util::Date>(DateFragment("検索の基点となる日時")),
        Override<TimeDirection>(TimeDirectionFragment("基点日時より過去を検索するか未来を検索するか")),
    };
}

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

}  // namespace tools::chat::getmessagelist

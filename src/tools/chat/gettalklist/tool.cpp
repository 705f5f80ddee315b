#include "tools/chat/gettalklist/tool.hpp"

namespace tools::chat::gettalklist {

Overrides Params::SchemaOverrides() {
    return {
        Override<util::Date>(DateFragment("最終投稿日の開始日時")),
        Override<TimeDirection>(TimeDirectionFragment("最終投稿日の開始以前か以後か")),
        Override<TalkLabelColor>(TalkLabelColorFragment("トークのラベル色")),
    };
}

common::Result<std::string> createRequestBodyWithParams(const Params& params) {
    auto period = MakePeriodOption(params.startingDate, params.beforeOrAfter, params.maxCount);
    if (!period) return period.error();
    Req req;
    auto& opt = req.Param.Options;
    opt.TalkFilteringOption.IsArchived = params.containsArchivedTalks;
    opt.TalkFilteringOption.IsFavorite = params.isFavoriteTalks;
    opt.TalkFilteringOption.TalkTagList = params.talkTags.items();
    opt.TalkFilteringOption.TalkLabelColorList = params.talkLabelColors;
    opt.PeriodOption = *period;
    opt.SearchKeyword = TextOrNull(params.searchKeyword);
    return Encode(req);
}

}  // namespace tools::chat::gettalklist

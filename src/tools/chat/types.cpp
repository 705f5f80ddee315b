#include "tools/chat/types.hpp"

namespace tools::chat {

Fragment TalkLabelColorFragment(std::string_view title) {
    return Fragment{.type = "string",
                    .title = std::string(title),
                    .enumValues = {kTalkLabelColors.begin(), kTalkLabelColors.end()},
                    .format = ""};
}

Fragment TimeDirectionFragment(std::string_view title) {
    return Fragment{.type = "string", .title = std::string(title), .enumValues = {"before", "after"}, .format = ""};
}

common::Result<PeriodOptionReq> MakePeriodOption(const util::Date& startingDate, const TimeDirection& beforeOrAfter,
                                                 uint64_t maxCount) {
    auto start = util::ParseDate(startingDate.value);
    if (!start)
        return common::WrapErrorf(start.error(), "startingDateが不正({}): {}", startingDate.value,
                                  start.error().message());
    PeriodOptionReq p;
    p.StartingTime = *start;
    p.Direction = beforeOrAfter.value == "after" ? "FORWARD" : "BACKWARD";
    if (maxCount != 0) p.MaxCount = maxCount;
    return p;
}

}  // namespace tools::chat

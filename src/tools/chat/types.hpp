// Types shared by the chat tools: talk label colours, the search direction
// and the period option of the talk and message lists.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/error.hpp"
#include "tools/record.hpp"
#include "tools/schema.hpp"
#include "tools/values.hpp"
#include "util/named_text.hpp"
#include "util/parse.hpp"

namespace tools::chat {

// TalkLabelColor is a talk's label colour; "" means no label.
struct TalkLabelColor : util::NamedText<TalkLabelColor> {
    using NamedText::NamedText;
};

// kTalkLabelColors are the 13 label colours in their published order.
inline constexpr std::array<std::string_view, 13> kTalkLabelColors = {
    "", "#5b5e66", "#3b93f1", "#ff7700", "#00a65e", "#d93d3b", "#8a6bbe",
    "#a8abb4", "#00315c", "#fcb529", "#74bf4b", "#ffb3ad", "#c08600"};

// TimeDirection is "before" (toward the past, the default) or "after".
struct TimeDirection : util::NamedText<TimeDirection> {
    using NamedText::NamedText;
};

// TalkLabelColorFragment is the schema override of TalkLabelColor.
Fragment TalkLabelColorFragment(std::string_view title);

// TimeDirectionFragment is the schema override of TimeDirection.
Fragment TimeDirectionFragment(std::string_view title);

// PeriodOptionReq is the period option of the talk and message lists.
struct PeriodOptionReq {
    util::NullTime StartingTime;
    std::string Direction;
    util::Nullable<uint64_t> MaxCount;

    static constexpr auto Fields() {
        return std::tuple{F("StartingTime", &PeriodOptionReq::StartingTime),
                          F("Direction", &PeriodOptionReq::Direction),
                          F("MaxCount", &PeriodOptionReq::MaxCount)};
    }
};

// MakePeriodOption converts the start day (empty: none), the direction
// ("after" searches forward, anything else backward) and the count (0: none).
// A start day that is not a day fails with "startingDateが不正(…): …".
common::Result<PeriodOptionReq> MakePeriodOption(const util::Date& startingDate, const TimeDirection& beforeOrAfter,
                                                 uint64_t maxCount);

}  // namespace tools::chat

// The list searches of clients and client responsibles share one body
// envelope: the paging pair under "requiredConditions", the tool's own
// search conditions under "optionalConditions", and the same four dates.
#pragma once

#include <tuple>

#include "common/error.hpp"
#include "tools/record.hpp"
#include "tools/values.hpp"

namespace tools::crm {

// SearchReq is the body {"param":{"requiredConditions":{"pagination":...},
// "optionalConditions":{"searchConditions":<S>}}}.
template <class S>
struct SearchReq {
    struct RequiredConditions {
        Pagination pagination;
        static constexpr auto Fields() { return std::tuple{F("pagination", &RequiredConditions::pagination)}; }
    };
    struct OptionalConditions {
        S searchConditions;
        static constexpr auto Fields() {
            return std::tuple{F("searchConditions", &OptionalConditions::searchConditions)};
        }
    };
    struct Param {
        RequiredConditions requiredConditions;
        OptionalConditions optionalConditions;
        static constexpr auto Fields() {
            return std::tuple{F("requiredConditions", &Param::requiredConditions),
                              F("optionalConditions", &Param::optionalConditions)};
        }
    };

    Param param;
    static constexpr auto Fields() { return std::tuple{F("param", &SearchReq::param)}; }
};

// ConvertCreateUpdateDates converts the creation and update range of |params|
// into |conditions|, in the order createDateFrom, createDateTo,
// updateDateFrom, updateDateTo, and reports only the first failure.
template <class P, class S>
common::Error ConvertCreateUpdateDates(const P& params, S& conditions) {
    return ConvertDates({
        {"createDateFrom", params.createDateFrom, conditions.createDateFrom},
        {"createDateTo", params.createDateTo, conditions.createDateTo},
        {"updateDateFrom", params.updateDateFrom, conditions.updateDateFrom},
        {"updateDateTo", params.updateDateTo, conditions.updateDateTo},
    });
}

}  // namespace tools::crm

// The pagination record of the organization tools.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/record.hpp"

namespace tools::organization {

// Pagination is present only when an offset or a limit was given; the one
// not given is 0.
struct Pagination {
    int64_t Offset = 0;
    int64_t Limit = 0;
    static constexpr auto Fields() {
        return std::tuple{F("Offset", &Pagination::Offset), F("Limit", &Pagination::Limit)};
    }
};

// MakePagination gives no record when neither value was given.
inline std::optional<Pagination> MakePagination(const std::optional<int64_t>& offset,
                                                const std::optional<int64_t>& limit) {
    if (!offset && !limit) return std::nullopt;
    return Pagination{offset.value_or(0), limit.value_or(0)};
}

}  // namespace tools::organization

// The body of the detail reads (clients, client responsibles, orders,
// products), which name one record either by its own ID or by a linked
// system's ID and the record's ID there.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "common/error.hpp"
#include "tools/record.hpp"
#include "tools/values.hpp"
#include "util/nullable.hpp"

namespace tools {

// DetailParamReq is the detail reads' "param": the record's own ID under the
// name |IdName::name|, the linkage ID and the linkage value, always all three,
// each null when not given.
template <class IdName>
struct DetailParamReq {
    util::Nullable<std::string> id;
    util::Nullable<int64_t> systemLinkageID;
    util::Nullable<std::string> linkageIDValue;

    static constexpr auto Fields() {
        return std::tuple{F(IdName::name, &DetailParamReq::id),
                          F("systemLinkageID", &DetailParamReq::systemLinkageID),
                          F("linkageIDValue", &DetailParamReq::linkageIDValue)};
    }
};

template <class IdName>
struct DetailReq {
    DetailParamReq<IdName> param;
    static constexpr auto Fields() { return std::tuple{F("param", &DetailReq::param)}; }
};

// EncodeDetail writes a detail read's body. Empty texts and a linkage ID of
// 0 or less become null; which of the two ways names the record is left to
// the backend, so every combination is sent, none included.
template <class IdName>
common::Result<std::string> EncodeDetail(const std::string& id, int64_t systemLinkageID,
                                         const std::string& linkageIDValue) {
    DetailReq<IdName> req;
    req.param.id = TextOrNull(id);
    req.param.systemLinkageID = PositiveOrNull(systemLinkageID);
    req.param.linkageIDValue = TextOrNull(linkageIDValue);
    return Encode(req);
}

}  // namespace tools

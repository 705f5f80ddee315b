// The pair the CRM write tools share: a linked system's ID and the
// record's ID there.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "tools/record.hpp"

namespace tools::crm {

// The pair's descriptions: the write tools word them in one of two ways.
struct PlainLinkageTexts {
    static constexpr const char* id = "システム連携ID";
    static constexpr const char* value = "連携ID値";
};
struct PairedLinkageTexts {
    static constexpr const char* id = "システム連携ID。連携ID値とセットで必須";
    static constexpr const char* value = "連携ID値。システム連携IDとセットで必須";
};

// SystemLinkage is a linked system's ID and the record's ID there, both
// always written. The server checks neither: the backend judges the pair.
template <class Texts>
struct SystemLinkage {
    int64_t systemLinkageID = 0;
    std::string linkageIDValue;

    static constexpr auto Fields() {
        return std::tuple{F("systemLinkageID", &SystemLinkage::systemLinkageID, Texts::id),
                          F("linkageIDValue", &SystemLinkage::linkageIDValue, Texts::value)};
    }
};

}  // namespace tools::crm

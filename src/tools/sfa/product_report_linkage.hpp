// The system-linkage pair (a linked system's ID and the record's ID there)
// as the product and report write tools take it: with both members required
// in the register tools' lists, and with both optional where it names the
// record to update or delete.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "tools/record.hpp"

namespace tools::sfa::productreport {

// RegisterLinkage is an element of a register tool's systemLinkageInfoList;
// both members are always written.
struct RegisterLinkage {
    int64_t systemLinkageID = 0;
    std::string linkageIDValue;

    static constexpr auto Fields() {
        return std::tuple{F("systemLinkageID", &RegisterLinkage::systemLinkageID, "システム連携ID"),
                          F("linkageIDValue", &RegisterLinkage::linkageIDValue, "連携ID値")};
    }
};

// LinkagePair is the update tools' systemLinkageInfo and list elements and
// the delete tools' deleteSystemLinkageList elements; a member left empty
// (0, "") is left out.
struct LinkagePair {
    int64_t systemLinkageID = 0;
    std::string linkageIDValue;

    static constexpr auto Fields() {
        return std::tuple{
            F("systemLinkageID", &LinkagePair::systemLinkageID, OmitEmpty, "システム連携ID。連携ID値とセットで必須"),
            F("linkageIDValue", &LinkagePair::linkageIDValue, OmitEmpty, "連携ID値。システム連携IDとセットで必須")};
    }
};

}  // namespace tools::sfa::productreport

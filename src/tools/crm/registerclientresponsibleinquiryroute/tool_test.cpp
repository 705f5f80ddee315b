/*
 * Checks that two calls with identical arguments yield two distinct, well-formed record IDs, read
 * back from the encoded JSON.
 */
#include "tools/crm/registerclientresponsibleinquiryroute/tool.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <nlohmann/json.hpp>

namespace tools::crm::registerclientresponsibleinquiryroute {
namespace {

// The same arguments twice must still record two contacts: every call draws
// its own version-4 ID.
TEST(RegisterInquiryRoute, EveryCallMakesAFreshVersion4ID) {
    Params p{"cr-1", "ir-1", util::Date{"2024-04-01"}, "u-1"};
    // The literal 4 pins the version digit, and [89ab] pins the variant bits.
    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> ids;
    for (int i = 0; i < 2; ++i) {
        auto body = createRequestBodyWithParams(p);
        // ASSERT stops the test here on failure, so *body is not read without a value.
        ASSERT_TRUE(body) << body.error().message();
        auto info = nlohmann::json::parse(*body)["param"]["toData"]["clientResponsibleInquiryRouteRegisterInfo"];
        std::string id = info["clientResponsibleInquiryRouteID"].get<std::string>();
        EXPECT_TRUE(std::regex_match(id, v4)) << id;
        ids.insert(id);
    }
    // The set drops duplicates, so a repeated ID would leave a size of 1.
    EXPECT_EQ(ids.size(), 2u);
}

}  // namespace
}  // namespace tools::crm::registerclientresponsibleinquiryroute

#include "util/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(UUID, NewIsCanonicalVersion4AndUnique) {
    static const std::regex canonical(
        "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = util::NewUUID();
        ASSERT_TRUE(id.ok()) << id.error().message();
        EXPECT_TRUE(std::regex_match(*id, canonical)) << *id;
        auto parsed = util::ParseUUID(*id);
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ((*parsed)[6] >> 4, 4);
        EXPECT_EQ((*parsed)[8] & 0xc0, 0x80);
        EXPECT_TRUE(seen.insert(*id).second) << "repeated " << *id;
    }
}

// Every accepted form reads to the same value and comes back canonical;
// every refused one says why, in the exact text the tool errors carry.
TEST(UUID, ParseTable) {
    const std::string canonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    struct Case {
        std::string text;
        std::string want;  // canonical text, or the error message
        bool ok;
    };
    const std::vector<Case> cases = {
        {canonical, canonical, true},
        {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", canonical, true},
        {"6Ba7B810-9dAd-11D1-80b4-00C04fd430C8", canonical, true},
        {"{" + canonical + "}", canonical, true},
        // The bytes around the 36-character form are not looked at.
        {"(" + canonical + ")", canonical, true},
        {"x" + canonical + "x", canonical, true},
        {"urn:uuid:" + canonical, canonical, true},
        {"URN:UUID:6BA7B810-9DAD-11D1-80B4-00C04FD430C8", canonical, true},
        {"Urn:Uuid:" + canonical, canonical, true},
        {"6ba7b8109dad11d180b400c04fd430c8", canonical, true},
        {"6BA7B8109DAD11D180B400C04FD430C8", canonical, true},

        {"", "invalid UUID length: 0", false},
        {canonical.substr(0, 35), "invalid UUID length: 35", false},
        {canonical + "0", "invalid UUID length: 37", false},
        {"{" + canonical + "}}", "invalid UUID length: 39", false},
        {"6ba7b8109dad11d180b400c04fd430c", "invalid UUID length: 31", false},
        // Lengths count bytes, not characters.
        {"\xe3\x81\x82" + canonical.substr(0, 34), "invalid UUID length: 37", false},
        {"urn:uuid:" + canonical.substr(0, 35), "invalid UUID length: 44", false},

        {"urn:uid::" + canonical, "invalid urn prefix: \"urn:uid::\"", false},
        {"{urn:uuid" + canonical.substr(0, 35) + "}", "invalid urn prefix: \"{urn:uuid\"", false},
        {"urn\tuuid\"" + canonical, "invalid urn prefix: \"urn\\tuuid\\\"\"", false},
        // A cut multi-byte character is escaped byte by byte.
        {"urn:uuid\xe3\x81\x82" + canonical.substr(2), "invalid urn prefix: \"urn:uuid\\xe3\"", false},

        {"6ba7b810x9dad-11d1-80b4-00c04fd430c8", "invalid UUID format", false},
        {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "invalid UUID format", false},
        {"6ba7b810-9dad-11d1-80b4-00c04fd430c-", "invalid UUID format", false},
        {"6ba7b8109-dad-11d1-80b4-00c04fd430c8", "invalid UUID format", false},
        {"{" + canonical.substr(0, 8) + "_" + canonical.substr(9) + "}", "invalid UUID format", false},
        {"urn:uuid:" + canonical.substr(0, 35) + "z", "invalid UUID format", false},
        {"6ba7b8109dad11d180b400c04fd430cZ", "invalid UUID format", false},
        {"6ba7b810-9dad11d180b400c04fd430c8", "invalid UUID length: 33", false},
        {" 6ba7b8109dad11d180b400c04fd430c", "invalid UUID format", false},
        {"+6ba7b810-9dad-11d1-80b4-00c04fd430c", "invalid UUID format", false},
    };
    for (const auto& c : cases) {
        auto got = util::CanonicalUUID(c.text);
        if (c.ok) {
            ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
            EXPECT_EQ(*got, c.want) << c.text;
        } else {
            ASSERT_FALSE(got.ok()) << c.text << " read as " << *got;
            EXPECT_EQ(got.error().message(), c.want) << c.text;
        }
    }
}

}  // namespace

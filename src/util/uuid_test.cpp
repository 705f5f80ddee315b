#include "util/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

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

TEST(UUID, ParseForms) {
    const std::string canonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    for (const std::string& text : {canonical, std::string("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"),
                                    "{" + canonical + "}", "urn:uuid:" + canonical,
                                    std::string("6ba7b8109dad11d180b400c04fd430c8")}) {
        auto u = util::ParseUUID(text);
        ASSERT_TRUE(u.ok()) << text;
        EXPECT_EQ(util::FormatUUID(*u), canonical) << text;
    }
    for (const std::string& bad : {std::string(""), std::string("6ba7b810-9dad-11d1-80b4-00c04fd430c"),
                                   std::string("6ba7b810x9dad-11d1-80b4-00c04fd430c8"),
                                   std::string("6ba7b810-9dad-11d1-80b4-00c04fd430cg"),
                                   "(" + canonical + ")"}) {
        EXPECT_FALSE(util::ParseUUID(bad).ok()) << bad;
    }
}

}  // namespace

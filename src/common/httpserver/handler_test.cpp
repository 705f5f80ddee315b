#include "common/httpserver/handler.hpp"

#include <gtest/gtest.h>

#include "common/httpserver/fake_http_for_test.hpp"

namespace httpserver {
namespace {

struct ReadAllCase {
    size_t size;
    size_t limit;
    bool fail;
    bool ok;
    size_t kept;
};

TEST(RequestReadAll, StopsAtTheLimit) {
    const ReadAllCase cases[] = {
        {0, 10, false, true, 0},       {10, 10, false, true, 10},   {11, 10, false, false, 11},
        {100000, 10, false, false, 11}, {100000, SIZE_MAX, false, true, 100000}, {5, 10, true, false, 5},
    };
    for (const auto& c : cases) {
        testing::StringBody body(std::string(c.size, 'b'), c.fail, 7);
        Request r;
        r.body = &body;
        std::string out = "stale";
        EXPECT_EQ(r.ReadAll(out, c.limit), c.ok) << c.size << "/" << c.limit;
        EXPECT_EQ(out.size(), c.kept) << c.size << "/" << c.limit;
        // A long body is not read far past the limit.
        EXPECT_LE(body.consumed(), std::min(c.size, c.limit == SIZE_MAX ? c.size : c.limit + 1)) << c.size;
    }
}

}  // namespace
}  // namespace httpserver

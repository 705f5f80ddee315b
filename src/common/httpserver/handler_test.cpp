#include "common/httpserver/handler.hpp"

#include <gtest/gtest.h>

namespace httpserver {
namespace {

// Pieces hands out a body in fixed pieces and may end with a failure.
class Pieces : public BodyReader {
public:
    Pieces(std::string data, size_t piece, bool fail) : data_(std::move(data)), piece_(piece), fail_(fail) {}
    size_t Read(char* buf, size_t n) override {
        size_t k = std::min({n, piece_, data_.size() - off_});
        std::copy_n(data_.data() + off_, k, buf);
        off_ += k;
        read_ += k;
        return k;
    }
    bool failed() const override { return fail_ && off_ == data_.size(); }
    size_t read_ = 0;

private:
    std::string data_;
    size_t off_ = 0;
    size_t piece_;
    bool fail_;
};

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
        Pieces body(std::string(c.size, 'b'), 7, c.fail);
        Request r;
        r.body = &body;
        std::string out = "stale";
        EXPECT_EQ(r.ReadAll(out, c.limit), c.ok) << c.size << "/" << c.limit;
        EXPECT_EQ(out.size(), c.kept) << c.size << "/" << c.limit;
        // A long body is not read far past the limit.
        EXPECT_LE(body.read_, std::min(c.size, c.limit == SIZE_MAX ? c.size : c.limit + 1)) << c.size;
    }
}

}  // namespace
}  // namespace httpserver

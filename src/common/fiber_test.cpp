#include "common/fiber.hpp"

#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "common/fiber_asio.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A call that blocks its thread runs aside: the loop's thread (one here)
// serves another coroutine meanwhile, and the caller sees the call's effect.
TEST(FiberBlocking, OtherCoroutinesRunMeanwhile) {
    boost::asio::io_context ioc;
    Clock::time_point blocked_done{}, other_done{};
    bool ran_here = true;
    const auto loop_thread = std::this_thread::get_id();
    fiber::Spawn(boost::asio::make_strand(ioc), [&] {
        fiber::Blocking([&] {
            ran_here = std::this_thread::get_id() == loop_thread;
            std::this_thread::sleep_for(400ms);
        });
        blocked_done = Clock::now();
    });
    fiber::Spawn(boost::asio::make_strand(ioc), [&] {
        fiber::Sleep(20ms);
        other_done = Clock::now();
    });
    const auto t0 = Clock::now();
    ioc.run();  // this thread only
    EXPECT_FALSE(ran_here);
    EXPECT_LT(other_done - t0, 300ms) << "the blocking call held the loop";
    EXPECT_GE(blocked_done - t0, 400ms);

    // Outside a coroutine it is a plain call.
    bool called = false;
    fiber::Blocking([&] { called = std::this_thread::get_id() == loop_thread; });
    EXPECT_TRUE(called);
}

}  // namespace

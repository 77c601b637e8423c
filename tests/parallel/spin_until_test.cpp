// spin_until: the waits of the barrier, the last pivot and the passes, which
// spin for a budget and then yield or give up.
#include "parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(SpinUntil, GivesUpOnlyOnceTheBudgetIsSpent)
{
    int looks = 0;
    const auto start = steady_clock::now();
    EXPECT_FALSE(spin_until([&] { return ++looks < 0; }, 2ms, after_spinning::give_up));
    EXPECT_GE(steady_clock::now() - start, 2ms);
    EXPECT_GT(looks, 1);

    looks = 0;
    EXPECT_TRUE(spin_until([&] { return ++looks == 5; }, 1h, after_spinning::give_up))
        << "a condition met while spinning ends the wait";
    EXPECT_EQ(looks, 5) << "no look after the condition holds";
}

// A condition that comes true long after the budget: the yielding wait looks
// on until it holds.
TEST(SpinUntil, YieldsPastTheBudgetUntilTheConditionHolds)
{
    std::atomic<bool> done{false};
    std::thread late([&] {
        std::this_thread::sleep_for(20ms);
        done.store(true, std::memory_order_release);
    });
    const auto start = steady_clock::now();
    EXPECT_TRUE(spin_until([&] { return done.load(std::memory_order_acquire); }, 1ms, after_spinning::yield));
    EXPECT_TRUE(done.load()) << "returned before the condition held";
    EXPECT_GE(steady_clock::now() - start, 10ms);
    late.join();
}

} // namespace

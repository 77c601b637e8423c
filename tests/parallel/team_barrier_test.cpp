// team_barrier and static_block: rounds kept apart, the blocks of
// schedule(static), and step times that a slow wake-up does not stretch.
#include "parallel.hpp"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Each thread publishes the round number, waits, and checks that every other
// thread's value of the same round is there; the values of two rounds alternate
// between two slots, as in the kernels. A barrier that let one thread run ahead
// would show up as a value of the wrong round. Six threads on a machine of two
// cores take the sleeping path.
TEST(TeamBarrier, SeparatesRoundsOfEveryThread)
{
    for (int threads : {1, 2, 3, 6}) {
        const int rounds = 2000;
        std::vector<int> slots[2] = {std::vector<int>(threads, -1), std::vector<int>(threads, -1)};
        team_barrier barrier;
        int mismatches = 0;
#pragma omp parallel num_threads(threads) reduction(+ : mismatches)
        {
            const int t = omp_get_thread_num();
            const int size = omp_get_num_threads();
            for (int round = 0; round < rounds; ++round) {
                slots[round % 2][t] = round;
                barrier.wait();
                for (int other = 0; other < size; ++other)
                    if (slots[round % 2][other] != round)
                        ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << threads << " threads";
    }
}

// The blocks are the ones OpenMP's schedule(static) hands out.
TEST(StaticBlock, MatchesOpenMPStaticSchedule)
{
    for (int threads : {1, 2, 3, 4, 7}) {
        for (std::uint64_t count : {0, 1, 2, 3, 5, 7, 10, 29}) {
            std::vector<int> openmp(count, -1), ours(count, -1);
#pragma omp parallel num_threads(threads)
            {
                const int t = omp_get_thread_num();
#pragma omp for schedule(static)
                for (std::uint64_t i = 0; i < count; ++i)
                    openmp[i] = t;
                const static_block block = static_block::of_this_thread(count);
                for (std::uint64_t i = block.begin; i < block.end; ++i)
                    ours[i] = t;
            }
            EXPECT_EQ(ours, openmp) << count << " iterations, " << threads << " threads";
        }
    }
}

using std::chrono::microseconds;
using std::chrono::milliseconds;
using step_clock = std::chrono::steady_clock;

void busy_for(microseconds d)
{
    const auto end = step_clock::now() + d;
    while (step_clock::now() < end) {
    }
}

// Median step times of two threads, each step ending at the barrier with the
// threads taking turns to arrive 300 us after the other: the imbalance of a
// kernel's step. Once, after step 40, one thread stops for 30 ms, as when it
// loses its core, so the other sleeps. Returns the median step before and
// after that stop.
struct step_medians {
    double before_us;
    double after_us;
};

step_medians time_uneven_steps()
{
    constexpr int steps = 160;
    constexpr int stall_step = 40;
    std::vector<double> step_us;
    team_barrier barrier;
#pragma omp parallel num_threads(2)
    {
        const int t = omp_get_thread_num();
        auto last = step_clock::now();
        for (int s = 0; s < steps; ++s) {
            busy_for(microseconds(s % 2 == t ? 350 : 50));
            if (s == stall_step && t == 0)
                busy_for(milliseconds(30));
            barrier.wait();
            if (t == 0) {
                const auto now = step_clock::now();
                step_us.push_back(std::chrono::duration<double, std::micro>(now - last).count());
                last = now;
            }
        }
    }
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    return {median({step_us.begin() + 5, step_us.begin() + stall_step}),
            median({step_us.begin() + stall_step + 2, step_us.end()})};
}

// With every wake-up 500 us late, the waiting thread must still not sleep at
// the uneven steps, and must not keep sleeping after the one stop that made
// it sleep: a thread that wakes late makes the other wait longer at the next
// step, and a barrier that then sleeps in turn settles into steps of a
// wake-up each.
TEST(TeamBarrier, KeepsItsStepTimesWhenWakeUpsAreSlow)
{
    if (omp_get_num_procs() < 2)
        GTEST_SKIP() << "one core: a team of two cannot spin";
    // Each step lasts about 350 us; a barrier that sleeps at every step adds
    // at least the 500 us of the delay to it. Another process that takes a
    // core for a while slows a measurement down as well, so the comparison
    // has three tries.
    std::string last_failure;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const step_medians plain = time_uneven_steps();
        set_wake_up_delay(microseconds(500));
        const step_medians delayed = time_uneven_steps();
        set_wake_up_delay(microseconds(0));
        const double bound = 1.8 * plain.before_us + 100;
        if (delayed.before_us < bound && delayed.after_us < bound && plain.after_us < bound)
            return;
        last_failure = "steps of " + std::to_string(plain.before_us) + " us, then " +
                       std::to_string(plain.after_us) + " us after the stop; with the delay " +
                       std::to_string(delayed.before_us) + " and " + std::to_string(delayed.after_us) + " us";
    }
    ADD_FAILURE() << last_failure;
}

} // namespace

// team_barrier and static_block, the pieces of the kernels that keep one
// parallel region across their steps.
#include "team_barrier.hpp"
#include "test_matrices.hpp"

#include <gtest/gtest.h>

#include <omp.h>

#include <cstdint>
#include <vector>

namespace {

// Each thread publishes the round number, waits, and checks that every other
// thread's value of the same round is there; the values of two rounds alternate
// between two slots, as in the kernels. A barrier that let one thread run ahead
// would show up as a value of the wrong round.
TEST(TeamBarrier, SeparatesRoundsOfEveryThread)
{
    for (int threads : {1, 2, 3, 6}) {
        const thread_count team(threads);
        const int rounds = 2000;
        std::vector<int> slots[2] = {std::vector<int>(threads, -1), std::vector<int>(threads, -1)};
        team_barrier barrier;
        int mismatches = 0;
#pragma omp parallel reduction(+ : mismatches)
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
        const thread_count team(threads);
        for (std::uint64_t count : {0, 1, 2, 3, 5, 7, 10, 29}) {
            std::vector<int> openmp(count, -1), ours(count, -1);
#pragma omp parallel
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

} // namespace

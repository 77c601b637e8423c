// work_team: the blocks that share hands out over successive uneven steps, and
// the barrier of a team smaller than its region.
#include "parallel.hpp"
#include "thread_count.hpp"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

std::vector<int> team_sizes()
{
    std::vector<int> sizes{1, 2, 3};
    if (omp_get_num_procs() > 3)
        sizes.push_back(omp_get_num_procs());
    return sizes;
}

// Steps of uneven counts, empty ones and ones smaller than the team among
// them, one after the other on the same team, in a region one thread larger
// than the team (that thread leaves at once). Every index of every step must
// be handed out exactly once, in blocks no larger than a 2T-th of the step:
// even blocks, or one member taking a step whole, would be larger.
TEST(WorkTeamShare, HandsOutEveryIndexOncePerStepInShrinkingBlocks)
{
    const std::vector<std::uint64_t> counts{29, 0, 1, 5, 100, 3, 64, 7, 1000};
    for (int size : team_sizes()) {
        const thread_count region(size + 1);
        work_team team(size);
        ASSERT_EQ(omp_get_max_threads(), size + 1);
        std::vector<std::unique_ptr<std::atomic<int>[]>> taken;
        for (std::uint64_t count : counts)
            taken.push_back(std::make_unique<std::atomic<int>[]>(count));
        std::atomic<int> oversized{0}, outside{0}, members{0};
#pragma omp parallel
        if (team.has_this_thread()) {
            members.fetch_add(1);
            for (std::size_t step = 0; step < counts.size(); ++step) {
                const std::uint64_t count = counts[step];
                const std::uint64_t largest = std::max<std::uint64_t>(1, count / (2 * static_cast<std::uint64_t>(size)));
                team.share(count, [&](std::uint64_t begin, std::uint64_t end) {
                    if (begin >= end || end > count) {
                        outside.fetch_add(1);
                        return;
                    }
                    if (end - begin > largest)
                        oversized.fetch_add(1);
                    for (std::uint64_t i = begin; i < end; ++i)
                        taken[step][i].fetch_add(1);
                });
                // Steps that depend on each other, as in the kernels.
                if (step % 2 == 1)
                    team.wait();
            }
        }
        EXPECT_EQ(members.load(), size);
        EXPECT_EQ(outside.load(), 0) << size << " threads";
        EXPECT_EQ(oversized.load(), 0) << size << " threads";
        for (std::size_t step = 0; step < counts.size(); ++step)
            for (std::uint64_t i = 0; i < counts[step]; ++i)
                ASSERT_EQ(taken[step][i].load(), 1)
                    << size << " threads, step " << step << " (" << counts[step] << " indices), index " << i;
    }
}

// The members' barrier counts only the members: the threads of the region
// outside the team never call it, and each round still waits for every
// member. Each member publishes the round number, waits, and finds every
// other member's value of that round.
TEST(WorkTeamWait, SeparatesTheRoundsOfATeamSmallerThanItsRegion)
{
    for (int size : team_sizes()) {
        for (int extra : {1, 3}) {
            const thread_count region(size + extra);
            work_team team(size);
            constexpr int rounds = 500;
            std::vector<int> slots[2] = {std::vector<int>(size, -1), std::vector<int>(size, -1)};
            std::atomic<int> mismatches{0}, outsiders{0};
#pragma omp parallel
            {
                if (team.has_this_thread()) {
                    const int t = team.thread();
                    for (int round = 0; round < rounds; ++round) {
                        slots[round % 2][t] = round;
                        team.wait();
                        for (int other = 0; other < size; ++other)
                            if (slots[round % 2][other] != round)
                                mismatches.fetch_add(1);
                    }
                } else {
                    outsiders.fetch_add(1);
                }
            }
            EXPECT_EQ(outsiders.load(), extra);
            EXPECT_EQ(mismatches.load(), 0) << size << " members of " << size + extra;
        }
    }
}

} // namespace

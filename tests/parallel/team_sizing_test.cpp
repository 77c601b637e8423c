// The team chosen for a step from the costs of its work and its barriers.
#include "parallel.hpp"
#include "team_sizing.hpp"

#include <gtest/gtest.h>

#include <omp.h>

#include <cstdint>

namespace {

using parallel_detail::fastest_team;

TEST(TeamSizing, ChoosesTheSmallestTeamNearTheFastest)
{
    const struct {
        const char* name;
        std::uint64_t units;
        double unit_seconds;
        unsigned barriers;
        int max_team;
        double barrier_per_thread; // barrier cost = this * team
        int team;
    } cases[] = {
        {"free barriers take every thread", 1000, 1.0, 2, 15, 0.0, 15},
        {"no more threads than units", 4, 1.0, 1, 15, 0.0, 4},
        {"one unit runs alone", 1, 1.0, 1, 15, 0.0, 1},
        {"a barrier dearer than the work runs alone", 10, 1.0, 1, 15, 10.0, 1},
        // ceil(100 / T) + 2 T: 29 for T = 6, 7, 8; 30 for T = 5 and 10.
        {"the balance of work and barriers", 100, 1.0, 1, 15, 2.0, 6},
        {"two barriers a step count twice", 100, 1.0, 2, 15, 1.0, 6},
        // 25 cells over 15 threads leave blocks of 2 and 1: 13 threads are as fast.
        {"uneven blocks gain nothing", 25, 1.0, 1, 15, 0.0, 13},
        {"a single thread allowed", 1000, 1.0, 1, 1, 0.0, 1},
    };
    for (const auto& c : cases) {
        const auto barrier = [&](int t) { return t > 1 ? c.barrier_per_thread * t : 0.0; };
        EXPECT_EQ(fastest_team(c.units, c.unit_seconds, c.barriers, c.max_team, barrier), c.team) << c.name;
    }
}

// The measured barrier costs make a live choice that stays within the limits.
TEST(TeamSizing, StaysWithinTheAllowedTeam)
{
    const int most = omp_get_max_threads();
    EXPECT_EQ(team_for_steps(1, 1e-6, 1), 1);
    const int large = team_for_steps(1'000'000, 1e-6, 1);
    EXPECT_GE(large, 1);
    EXPECT_LE(large, most);
    if (omp_get_num_procs() >= 2 && most >= 2) {
        EXPECT_GE(large, 2) << "a second of work per step is worth a second thread";
    }
}

} // namespace

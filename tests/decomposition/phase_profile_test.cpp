// The stage profile of the benchmarks: disjoint timed scopes that cover every
// stage, nothing measured for a decomposition without it, and no effect on
// results.
#include "decomposition.hpp"
#include "decomposition_testing.hpp"
#include "phase_profile.hpp"

#include <gtest/gtest.h>
#include <omp.h>

namespace {

using namespace decomposition_testing;
using decomposition_detail::phase_count;
using decomposition_detail::phase_profile;

struct factors {
    hp_matrix s, u, v;
};

factors decompose(const hp_matrix& a, phase_profile* profile = nullptr)
{
    decomposition_detail::decomposition_context context;
    context.profile = profile;
    factors f;
    captured_output marks;
    decompose_in(context, a, f.s, f.u, f.v);
    return f;
}

const hp_matrix& test_matrix()
{
    static const hp_matrix a = to_hp(random_test_matrix(31, 12));
    return a;
}

// A scope timed twice (one stage's timer inside another's) would push the sum
// past the wall time of the whole call; a stage without a timer stays at 0.
TEST(PhaseProfile, EveryStageIsTimedOnceWithinTheWholeCall)
{
    phase_profile profile;
    const double start = omp_get_wtime();
    decompose(test_matrix(), &profile);
    const double total = omp_get_wtime() - start;

    double sum = 0;
    for (std::size_t p = 0; p < phase_count; ++p) {
        EXPECT_GT(profile.seconds[p], 0) << "phase " << p;
        sum += profile.seconds[p];
    }
    EXPECT_LE(sum, total);
}

TEST(PhaseProfile, UnsetProfileIsLeftAloneAndResultsDoNotChange)
{
    const factors unprofiled = decompose(test_matrix());

    phase_profile profile;
    const factors profiled = decompose(test_matrix(), &profile);
    const phase_profile after_first = profile;
    decompose(test_matrix());

    EXPECT_EQ(profile.seconds, after_first.seconds);
    EXPECT_EQ(profiled.s, unprofiled.s);
    EXPECT_EQ(profiled.u, unprofiled.u);
    EXPECT_EQ(profiled.v, unprofiled.v);
}

} // namespace

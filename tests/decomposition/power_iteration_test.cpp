// find_dominant_eigenvalue and shifted_jordan_gaussian_transform: the eigenvalue of one
// level, from the power iteration through its refinement, and every way a
// level ends.
#include "decomposition_testing.hpp"
#include "bit_identity.hpp"
#include "decomposition_context.hpp"
#include "power_iteration.hpp"
#include "shifted_jordan_gaussian_transform.hpp"
#include "forced_team.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace decomposition_detail;
using namespace decomposition_testing;

// The search with start vectors drawn from random_sequence(seed).
eigenvalue_search search_after_seed(unsigned seed, const hp_matrix& m, std::uint64_t max_passes = pass_bound)
{
    decomposition_context context{random_sequence(seed)};
    return find_dominant_eigenvalue(m, context, max_passes);
}

struct one_by_one_case {
    const char* name;
    double entry;
    std::uint64_t passes;  // two products when the first estimate already passes the test
};

void PrintTo(const one_by_one_case& c, std::ostream* out) { *out << c.entry; }

class OneByOneMatrix : public ::testing::TestWithParam<one_by_one_case> {};

TEST_P(OneByOneMatrix, GivesItsEntry)
{
    const auto report = search_after_seed(5, {{GetParam().entry}});
    EXPECT_EQ(report.end, search_end::converged);
    EXPECT_EQ(report.passes, GetParam().passes);
    EXPECT_TRUE(within_relative(report.value, GetParam().entry, -4090));
}

INSTANTIATE_TEST_SUITE_P(Entries, OneByOneMatrix,
                         ::testing::Values(one_by_one_case{"seven", 7.0, 3},
                                           one_by_one_case{"below_one", 0.3, 3},
                                           one_by_one_case{"below_tolerance", 1e-12, 2},
                                           one_by_one_case{"negative", -2.5, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FindDominantEigenvalue, WorkedExampleGivesThreeExactly)
{
    const auto report = search_after_seed(1, {{2, 1}, {1, 2}});
    EXPECT_EQ(report.end, search_end::converged);
    EXPECT_TRUE(report.refined);
    EXPECT_EQ(report.value, 3);
}

// The unscaled iterate grows by 1000 per pass and overflows 2^16383 after
// about 1,640 passes, long before the estimates settle.
TEST(FindDominantEigenvalue, CloseEigenvaluesThatOverflowTheUnscaledIterateConverge)
{
    const auto report = search_after_seed(2, {{999.5, 0.5}, {0.5, 999.5}});
    EXPECT_EQ(report.end, search_end::converged);
    EXPECT_GT(report.passes, 16383 / std::log2(1000.0));
    EXPECT_TRUE(report.refined);
    EXPECT_TRUE(within_relative(report.value, 1000, -4000));
}

// Eigenvalues 64 and 63.5: the unscaled iterate passes 2^8192, where the
// rescaling sets in, and still converges inside the exponent range, so the
// unscaled iteration is a reference for every bit.
TEST(FindDominantEigenvalue, RescalingLeavesTheEstimatesBitIdentical)
{
    const hp_matrix m = {{63.75, 0.25}, {0.25, 63.75}};
    random_sequence draws(3);
    hp_vector x(2), y, z(2);
    for (auto& c : x)
        c = draws.next();
    hp_float previous = 0, lambda = 0;
    std::uint64_t passes = 0;
    long largest_exponent = 0;
    for (bool converged = false; !converged; ++passes) {
        matrix_by_vector(m, x, y);
        if (passes > 0) {
            lambda = y[0] / z[0];
            converged = abs(lambda - previous) <= 1e-9;
            previous = lambda;
        }
        x = y;
        z = y;
        largest_exponent = std::max<long>(largest_exponent, ilogb(x[0]));
    }
    ASSERT_GT(largest_exponent, 8192);

    const auto report = search_after_seed(3, m);
    EXPECT_EQ(report.passes, passes);
    EXPECT_EQ(report.estimate, lambda);
    EXPECT_TRUE(within_relative(report.value, 64, -4000));
}

TEST(FindDominantEigenvalue, AllZeroStartVectorIsDrawnAgain)
{
    const auto report = search_after_seed(seed_with_first_draw_zero(), {{5}});
    EXPECT_EQ(report.restarts, 0u);
    EXPECT_EQ(report.value, 5);
}

// With x[0] = 0 the first components of this block-diagonal matrix stay zero
// and every estimate is 0 / 0.
TEST(FindDominantEigenvalue, StartVectorHidingTheFirstComponentIsReplaced)
{
    const auto report = search_after_seed(seed_with_first_draw_zero(), {{5, 0, 0}, {0, 2, 1}, {0, 1, 2}});
    EXPECT_EQ(report.restarts, 1u);
    EXPECT_EQ(report.end, search_end::converged);
    EXPECT_TRUE(within_relative(report.value, 5, -4090));
}

// The estimate is 22 bits off; cubic convergence passes 4096 bits in six
// steps, and the seventh, below working precision, ends the refinement.
// Quadratic convergence, as from a wrong second derivative, would take nine.
TEST(FindDominantEigenvalue, RefinementConvergesCubicallyNextToACloseEigenvalue)
{
    const hp_float second = 8 - power_of_two(-5);
    const auto report = search_after_seed(4, with_eigenvalues({8, second, 3, 1, 0.5, 0.25, 0.125, 0.0625}));
    EXPECT_EQ(report.end, search_end::converged);
    EXPECT_FALSE(within_relative(report.estimate, 8, -40)) << "the example needs a rough estimate";
    EXPECT_TRUE(report.refined);
    EXPECT_LE(report.refinement_steps, 7u);
    EXPECT_EQ(report.residual_evaluations, report.refinement_steps);
    EXPECT_TRUE(within_relative(report.value, 8, -4000));
}

// The dominant eigenvector (1, 1, 0) has a zero last component, so f has no
// root at 3: f(lambda) = 0.5 - lambda, and the first step jumps to 0.5.
TEST(FindDominantEigenvalue, GuardDiscardsARefinementThatRunsOffAndIteratesOn)
{
    const auto report = search_after_seed(6, {{2, 1, 0}, {1, 2, 0}, {0, 0, 0.5}});
    EXPECT_TRUE(report.guard_fired);
    EXPECT_FALSE(report.refined);
    EXPECT_EQ(report.end, search_end::converged);
    EXPECT_TRUE(within_relative(report.value, 3, -60));
}

TEST(FindDominantEigenvalue, NilpotentMatrixGivesZero)
{
    for (const hp_matrix& m : {hp_matrix{{0}}, hp_matrix{{0, 1}, {0, 0}}}) {
        const auto report = search_after_seed(7, m);
        EXPECT_EQ(report.end, search_end::zero_iterate);
        EXPECT_EQ(report.value, 0);
        EXPECT_EQ(report.restarts, zero_iterate_limit - 1);
    }
}

// Eigenvalues 1 and -1: the estimates alternate and never settle.
TEST(FindDominantEigenvalue, IterationThatCannotConvergeStopsAtThePassBound)
{
    const auto report = search_after_seed(8, {{0, 1}, {1, 0}}, 500);
    EXPECT_EQ(report.end, search_end::bound_reached);
    EXPECT_EQ(report.passes, 500u);
    EXPECT_TRUE(isfinite(report.value));
}

TEST(FindDominantEigenvalue, NonFiniteIterateEndsTheLevelAtOnce)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const hp_matrix& m : {hp_matrix{{nan}}, hp_matrix{{1, inf}, {inf, 1}}}) {
        const auto report = search_after_seed(9, m);
        EXPECT_EQ(report.end, search_end::hopeless);
        EXPECT_LT(report.passes, 10u);
        EXPECT_TRUE(isnan(report.value));
    }
}

// Every thread of the team takes the decisions of a pass itself; they must
// agree with each other and with a single thread on every path a level can take.
TEST(FindDominantEigenvalueTeams, EveryTeamSizeGivesTheSameSearch)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const unsigned hiding_seed = seed_with_first_draw_zero();
    const struct {
        const char* name;
        hp_matrix m;
        unsigned seed;
        std::uint64_t max_passes;
    } cases[] = {
        {"random_6x6", to_hp(random_test_matrix(11, 6)), 12, pass_bound},
        {"rescaled", {{63.75, 0.25}, {0.25, 63.75}}, 3, pass_bound},
        {"restarted", {{5, 0, 0}, {0, 2, 1}, {0, 1, 2}}, hiding_seed, pass_bound},
        {"fallback_after_guard", {{2, 1, 0}, {1, 2, 0}, {0, 0, 0.5}}, 6, pass_bound},
        {"nilpotent", {{0, 1}, {0, 0}}, 7, pass_bound},
        {"bound_reached", {{0, 1}, {1, 0}}, 8, 500},
        {"hopeless", {{nan}}, 9, pass_bound},
    };
    for (const auto& c : cases) {
        std::vector<eigenvalue_search> reports;
        for (int threads : every_team_size()) {
            const forced_team team(threads);
            reports.push_back(search_after_seed(c.seed, c.m, c.max_passes));
        }
        const eigenvalue_search& one = reports.front();
        for (const auto& r : reports) {
            EXPECT_TRUE(same_bits_any_nan(r.value, one.value)) << c.name;
            EXPECT_TRUE(same_bits_any_nan(r.estimate, one.estimate)) << c.name;
            EXPECT_EQ(r.end, one.end) << c.name;
            EXPECT_EQ(r.passes, one.passes) << c.name;
            EXPECT_EQ(r.restarts, one.restarts) << c.name;
            EXPECT_EQ(r.refinement_steps, one.refinement_steps) << c.name;
            EXPECT_EQ(r.guard_fired, one.guard_fired) << c.name;
        }
    }
}

// One region for the shift and the solve: the same bits as the two kernels,
// for teams smaller and larger than the order; the 3 x 3 case needs a row
// exchange (its shifted m[0][0] is 0).
TEST(ShiftedNullVector, GivesTheBitsOfTheShiftAndTheSolve)
{
    const struct {
        hp_matrix m;
        hp_float lambda;
    } cases[] = {
        {{{7}}, 2},
        {{{2, 1, 0}, {1, 2, 1}, {0, 1, 3}}, 2},
        {to_hp(random_test_matrix(13, 9)), hp_float(4) / 3},
    };
    for (const auto& c : cases) {
        hp_vector expected;
        jordan_gaussian_transform(shifted(c.m, c.lambda), expected);
        std::vector<int> sizes = every_team_size();
        sizes.insert(sizes.end(), {4, 11});
        for (int threads : sizes) {
            const forced_team team(threads);
            hp_vector x;
            shifted_jordan_gaussian_transform(c.m, c.lambda, x);
            EXPECT_TRUE(same_bits_any_nan(x, expected)) << c.m.size() << " x " << c.m.size() << ", " << threads
                                                         << " threads";
        }
    }
}

} // namespace

// jordan_gaussian_transform
#include "bit_identity.hpp"
#include "forced_product_path.hpp"
#include "forced_team.hpp"
#include "test_matrices.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct null_space_case {
    std::string name;
    hp_matrix m;
    hp_vector expected;
};

// Shown by name, not as raw bytes, in test listings.
void PrintTo(const null_space_case& c, std::ostream* out) { *out << c.name; }

class NullSpaceSolver : public ::testing::TestWithParam<null_space_case> {};

// Teams smaller than, equal to and larger than the order, so that rows and
// columns split differently and some threads have nothing to do; forced, since
// the costs would choose one thread at these orders.
TEST_P(NullSpaceSolver, ReadsOffTheReducedLastColumn)
{
    const null_space_case& c = GetParam();
    std::vector<int> sizes = every_team_size();
    sizes.push_back(5);
    for (int threads : sizes) {
        const forced_team team(threads);
        hp_vector x;
        jordan_gaussian_transform(c.m, x);
        EXPECT_TRUE(same_bits_any_nan(x, c.expected)) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, NullSpaceSolver,
    ::testing::Values(
        null_space_case{"OrderZeroGivesEmptyVector", {}, {}},
        null_space_case{"OrderOneIsOne", matrix_of({{5}}), vector_of({1})},
        null_space_case{"OrderOneIsOneForZero", matrix_of({{0}}), vector_of({1})},
        null_space_case{"OrderOneIsOneForNaN", matrix_of({{nan_d}}), vector_of({1})},
        null_space_case{"UnitPivotRowKept", matrix_of({{1, 2}, {2, 4}}), vector_of({-2, 1})},
        null_space_case{"PivotRowNormalised", matrix_of({{2, 4}, {1, 2}}), vector_of({-2, 1})},
        null_space_case{"ThreeByThree", matrix_of({{2, 0, -2}, {0, 3, -3}, {1, 1, -2}}), vector_of({1, 1, 1})},
        // The component is the negation of +0.
        null_space_case{"NegatedZeroComponent", matrix_of({{1, 0}, {0, 0}}), vector_of({-0.0, 1})},
        // A NaN pivot is neither 0 nor 1: the row is divided by it.
        null_space_case{"NaNPivotPropagates", matrix_of({{nan_d, 1}, {1, 1}}), vector_of({nan_d, 1})},
        null_space_case{"NaNPivotReachesEveryRow", matrix_of({{nan_d, 1, 2}, {1, 1, 1}, {1, 2, 1}}),
                        vector_of({nan_d, nan_d, 1})},
        // Rows with a zero factor are still updated: inf * 0 makes m[1][1] a NaN
        // pivot (skipping them would give (inf, -1, 1)).
        null_space_case{"ZeroFactorRowsAreStillEliminated", matrix_of({{1, inf_d, 1}, {0, 1, 1}, {0, 0, 0}}),
                        vector_of({nan_d, nan_d, 1})}),
    [](const auto& info) { return info.param.name; });

// Each expected vector follows only from the stated pivot choice; the last row
// after the exchanges is never examined, so it shows which rows became pivots.
INSTANTIATE_TEST_SUITE_P(
    ZeroPivot, NullSpaceSolver,
    ::testing::Values(
        // Rows 0 and 1 exchanged; the new pivot 2 is divided out (without it x[0] = 4).
        null_space_case{"ExchangedWithNextRowAndNormalised", matrix_of({{0, 1, -1}, {2, 0, -4}, {0, 0, 5}}),
                        vector_of({2, 1, 1})},
        // Row 1 also holds 0 in column 0: row 0 is exchanged with row 2 directly
        // (exchanging with row 1 first and then with row 2 would give (2, 1, 1)).
        null_space_case{"ExchangedWithFirstNonZeroRowFurtherDown",
                        matrix_of({{0, 1, -1}, {0, 2, 1}, {3, 0, -6}}), vector_of({2, -0.5, 1})},
        // Rows 2 and 3 both qualify; the first one is taken, not the larger one
        // (row 3 would give x[0] = -0).
        null_space_case{"TakesFirstNonZeroRowNotLargest",
                        matrix_of({{0, 1, 0, -1}, {0, 0, 1, -1}, {2, 0, 0, -2}, {4, 0, 0, 0}}),
                        vector_of({1, 1, 1, 1})},
        // Column 1 is zero from row 1 down: step 1 is skipped, nothing is exchanged.
        null_space_case{"SkipsColumnWithoutPivot", matrix_of({{1, 2, 3}, {0, 0, 4}, {0, 0, 5}}),
                        vector_of({-3, -4, 1})},
        null_space_case{"SkipsLeadingZeroColumn", matrix_of({{0, 2, 3}, {0, 1, 5}, {0, 7, 9}}),
                        vector_of({7, -5, 1})},
        // Step 0 turns the pivot of step 1 into 0; rows 1 and 2 are exchanged.
        null_space_case{"PivotZeroedByEliminationIsExchanged", matrix_of({{1, 1, 1}, {1, 1, 2}, {0, 1, 3}}),
                        vector_of({2, -3, 1})},
        // Step 1 is skipped; row 2 is still divided by its pivot 2 before step 2
        // (undivided, x would be (14, 19, -6, 1)).
        null_space_case{"RowAfterSkippedStepIsNormalised",
                        matrix_of({{1, 2, 3, 4}, {0, 0, 4, 5}, {0, 0, 2, 6}, {0, 0, 1, 1}}),
                        vector_of({5, 7, -3, 1})},
        // Step 0 is skipped and the pivot of step 1 is 0 too: rows 1 and 2 are exchanged.
        null_space_case{"ZeroPivotAfterSkippedStepIsExchanged",
                        matrix_of({{0, 1, 2, 3}, {0, 0, 1, 1}, {0, 2, 0, 4}, {0, 0, 0, 5}}),
                        vector_of({1, -2, -1, 1})}),
    [](const auto& info) { return info.param.name; });

// M = [B | -B v] for a random B and v: rank n - 1 with null vector (v, 1).
TEST(NullSpaceSolverRandom, RecoversNullVectorOfSingularMatrix)
{
    const std::uint64_t n = 6;
    hp_matrix m = random_matrix(n, 41);
    hp_vector v = random_vector(n, 42);
    v[n - 1] = 1;
    for (auto& row : m) {
        hp_float s = 0;
        for (std::uint64_t c = 0; c + 1 < n; ++c)
            s += row[c] * v[c];
        row[n - 1] = -s;
    }
    hp_vector x;
    jordan_gaussian_transform(m, x);
    ASSERT_EQ(x.size(), n);
    EXPECT_TRUE(x[n - 1] == 1);
    for (std::uint64_t r = 0; r + 1 < n; ++r)
        EXPECT_TRUE(abs(x[r] - v[r]) <= power_of_two(-4000)) << "component " << r;
}

// Every cell goes through the same roundings whichever thread computes it and
// whichever product path forms it: order 20, so that the steps batch their
// products, with an exchange on the way, a zero factor and a zero in a pivot
// row, which take some blocks off the batches.
TEST(NullSpaceSolverRandom, GivesTheSameBitsForEveryTeamSizeAndProductPath)
{
    const std::uint64_t n = 20;
    hp_matrix m = random_matrix(n, 43);
    m[0][0] = -0.0;
    m[5][0] = 0;
    m[1][9] = 0;
    hp_vector reference;
    {
        const forced_product_path scalar(limb_product::product_path::mpfr);
        const thread_count one(1);
        jordan_gaussian_transform(m, reference);
    }
    for (const auto path : every_product_path()) {
        const forced_product_path forced(path);
        std::vector<int> sizes = every_team_size();
        sizes.insert(sizes.end(), {4, 7});
        for (int threads : sizes) {
            const forced_team team(threads);
            hp_vector x;
            jordan_gaussian_transform(m, x);
            EXPECT_TRUE(same_bits(x, reference)) << product_path_name(path) << ", " << threads << " threads";
        }
    }
}

} // namespace

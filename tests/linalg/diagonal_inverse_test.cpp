// get_inverse_diagonal_matrix
#include "bit_identity.hpp"
#include "test_matrices.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Checks get_inverse_diagonal_matrix against expected matrices written out cell by cell, signs of
// zeros included; NaN cells only have to be NaN. Each named case pairs an input with its result,
// and one parameterised test runs them all.
struct diagonal_case {
    std::string name;
    hp_matrix m;
    hp_matrix expected;
};

// Shown by name, not as raw bytes, in test listings.
void PrintTo(const diagonal_case& c, std::ostream* out) { *out << c.name; }

class DiagonalInverse : public ::testing::TestWithParam<diagonal_case> {};

TEST_P(DiagonalInverse, HoldsReciprocalsOnDiagonalAndPlusZeroElsewhere)
{
    const diagonal_case& c = GetParam();
    // The result must not depend on what r held before: a leftover size or cell from the stale
    // matrix fails the comparison, also for the empty case.
    for (hp_matrix r : {hp_matrix{}, stale_matrix(5, 1)}) {
        get_inverse_diagonal_matrix(c.m, r);
        EXPECT_TRUE(same_bits_any_nan(r, c.expected));
    }
}

// The finite non-zero diagonal entries are powers of two, so their reciprocals are exact as
// doubles. Signs survive the division: -0 gives -inf, and -inf gives -0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiagonalInverse,
    ::testing::Values(
        diagonal_case{"EmptyGivesEmpty", {}, {}},
        diagonal_case{"TwoFour", matrix_of({{2, 0}, {0, 4}}), matrix_of({{0.5, 0}, {0, 0.25}})},
        diagonal_case{"ZeroGivesInfinityAndLeavesRestAlone", matrix_of({{0, 0}, {0, 4}}),
                      matrix_of({{inf_d, 0}, {0, 0.25}})},
        diagonal_case{"SpecialDiagonal", matrix_of({{-0.0, 0, 0, 0}, {0, inf_d, 0, 0}, {0, 0, -inf_d, 0}, {0, 0, 0, nan_d}}),
                      matrix_of({{-inf_d, 0, 0, 0}, {0, 0.0, 0, 0}, {0, 0, -0.0, 0}, {0, 0, 0, nan_d}})},
        // Off-diagonal cells, whatever they hold, are never read.
        diagonal_case{"IgnoresOffDiagonalCells", matrix_of({{2, nan_d, -inf_d}, {inf_d, -8, -0.0}, {nan_d, 1e300, 1}}),
                      matrix_of({{0.5, 0, 0}, {0, -0.125, 0}, {0, 0, 1}})}),
    [](const auto& info) { return info.param.name; });

} // namespace

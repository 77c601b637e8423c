// get_reduced_matrix
#include "bit_identity.hpp"
#include "test_matrices.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

// The order is that of the trailing block to keep, not of m; an order of zero or above that of m
// expects an empty result.
struct block_case {
    std::string name;
    hp_matrix m;
    std::uint64_t order;
    hp_matrix expected;
};

// Shown by name, not as raw bytes, in test listings.
void PrintTo(const block_case& c, std::ostream* out) { *out << c.name; }

class TrailingBlock : public ::testing::TestWithParam<block_case> {};

TEST_P(TrailingBlock, CopiesLastRowsAndColumnsExactly)
{
    const block_case& c = GetParam();
    // The cases that expect an empty result also start from the 6 by 3 one, so stale rows must be
    // cleared even when nothing is copied.
    for (hp_matrix r : {hp_matrix{}, stale_matrix(6, 3)}) {
        get_reduced_matrix(c.m, r, c.order);
        EXPECT_TRUE(same_bits(r, c.expected));
    }
}

// Distinct cells, so that a value tells where it was copied from.
const hp_matrix one_to_nine = matrix_of({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
// The special values sit outside row 0 and column 0, so order 3 keeps them all.
const hp_matrix specials = matrix_of({{1, 2, 3, 4},
                                      {5, -0.0, inf_d, 0.0},
                                      {6, nan_d, -inf_d, 1e-300},
                                      {7, -1e300, 0.1, -0.0}});

// A block of order k starts at row and column n - k: order 1 of 3 starts at 2 and holds the 9. For
// order 4 of 3 that unsigned difference would wrap around.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrailingBlock,
    ::testing::Values(block_case{"DropsFirstRowAndColumn", one_to_nine, 2, matrix_of({{5, 6}, {8, 9}})},
                      block_case{"LastCellOfTwoByTwo", matrix_of({{1, 2}, {3, -4}}), 1, matrix_of({{-4}})},
                      block_case{"FullOrderIsExactCopy", one_to_nine, 3, one_to_nine},
                      block_case{"OrderOneOfThree", one_to_nine, 1, matrix_of({{9}})},
                      block_case{"SpecialValuesCopiedUnchanged", specials, 3,
                                 matrix_of({{-0.0, inf_d, 0.0}, {nan_d, -inf_d, 1e-300}, {-1e300, 0.1, -0.0}})},
                      block_case{"OrderZeroIsEmpty", one_to_nine, 0, {}},
                      block_case{"OrderBeyondMatrixIsEmpty", one_to_nine, 4, {}},
                      block_case{"EmptyMatrixIsEmpty", {}, 1, {}}),
    [](const auto& info) { return info.param.name; });

} // namespace

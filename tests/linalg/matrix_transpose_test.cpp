// matrix_transpose: every cell copied exactly into a result of any shape
#include "bit_identity.hpp"
#include "test_matrices.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

// A square source and the transpose expected from it, written out by hand so that the check does
// not depend on the kernel.
struct transpose_case {
    std::string name;
    hp_matrix source;
    hp_matrix expected;
};

// Shown by name, not as raw bytes, in test listings.
void PrintTo(const transpose_case& c, std::ostream* out) { *out << c.name; }

class MatrixTranspose : public ::testing::TestWithParam<transpose_case> {};

TEST_P(MatrixTranspose, CopiesEveryCellExactlyIntoAnyStaleResult)
{
    const transpose_case& c = GetParam();
    // Each stale shape is filled with NaN, so a cell the kernel fails to write cannot pass for a
    // copied number.
    for (hp_matrix result : {hp_matrix{}, stale_matrix(5, 2), stale_matrix(1, 7)}) {
        matrix_transpose(c.source, result);
        EXPECT_TRUE(same_bits(result, c.expected));
    }
}

// In SpecialValues the infinity at row 0, column 1 must arrive at row 1, column 0, while the
// diagonal keeps its -0.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatrixTranspose,
    ::testing::Values(transpose_case{"Empty", {}, {}},
                      transpose_case{"OneCell", matrix_of({{-0.0}}), matrix_of({{-0.0}})},
                      transpose_case{"TwoByTwo", matrix_of({{1, 2}, {3, 4}}), matrix_of({{1, 3}, {2, 4}})},
                      transpose_case{"SpecialValues",
                                     matrix_of({{-0.0, inf_d, 1}, {nan_d, -inf_d, 2}, {0.0, 0.5, -3}}),
                                     matrix_of({{-0.0, nan_d, 0.0}, {inf_d, -inf_d, 0.5}, {1, 2, -3}})}),
    [](const auto& info) { return info.param.name; });

TEST(MatrixTransposeTwice, GivesBackEveryBit)
{
    hp_matrix source = random_matrix(6, 11);
    // The cells at (0, 5) and (2, 1) travel to (5, 0) and (1, 2) and back; the one at (4, 4) stays
    // on the diagonal.
    source[0][5] = -0.0;
    source[2][1] = nan_d;
    source[4][4] = -inf_d;
    hp_matrix once;
    hp_matrix twice;
    matrix_transpose(source, once);
    matrix_transpose(once, twice);
    // A plain copy would pass this too; the worked cases above pin the direction.
    EXPECT_TRUE(same_bits(twice, source));
}

} // namespace

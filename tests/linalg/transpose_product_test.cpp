// matrix_transpose, matrix_by_matrix, matrix_by_vector
#include "bit_identity.hpp"
#include "test_matrices.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

// Checks the transpose, matrix product and matrix-vector product cell by cell at the level of
// bits, so that signed zeros and the last rounded digit count. Each kernel is run on worked
// examples, with a result that starts out empty or already filled, and on random input. The
// product tests also pin down how a sum is built: it starts at +0, each product is rounded, then
// added in ascending index order. Two probe matrices expose other schemes, and sequential_dot
// recomputes random cases by that rule. The matrix and vector tests share the probes and
// sequential_dot.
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
    // The result is reused storage: empty, or already filled with another shape. The kernel has to
    // give it the source's shape and overwrite every old cell, or the comparison below fails.
    for (hp_matrix result : {hp_matrix{}, stale_matrix(5, 2), stale_matrix(1, 7)}) {
        matrix_transpose(c.source, result);
        // Bits are compared because == would accept 0 for -0 and would reject a NaN that was
        // copied correctly.
        EXPECT_TRUE(same_bits(result, c.expected));
    }
}

// In SpecialValues the infinity at [0][1] moves to [1][0] and the +0 at [2][0] moves to [0][2],
// while the -0 at [0][0] stays, so a lost sign or a swapped index shows up.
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
    // The -0 and the NaN sit off the diagonal, so each has to travel to its mirrored cell and
    // back; the -inf at [4][4] is on the diagonal and must stay in place.
    source[0][5] = -0.0;
    source[2][1] = nan_d;
    source[4][4] = -inf_d;
    hp_matrix once;
    hp_matrix twice;
    matrix_transpose(source, once);
    matrix_transpose(once, twice);
    EXPECT_TRUE(same_bits(twice, source));
}

struct product_case {
    std::string name;
    hp_matrix first;
    hp_matrix second;
    hp_matrix expected;
};

// Shown by name, not as raw bytes, in test listings.
void PrintTo(const product_case& c, std::ostream* out) { *out << c.name; }

class MatrixByMatrix : public ::testing::TestWithParam<product_case> {};

TEST_P(MatrixByMatrix, FormsProductIntoAnyStaleResult)
{
    const product_case& c = GetParam();
    for (hp_matrix result : {hp_matrix{}, stale_matrix(4, 1), stale_matrix(1, 6)}) {
        matrix_by_matrix(c.first, c.second, result);
        // A NaN computed from 0 * inf need not carry the same bits as one converted from a double,
        // so NaN cells are compared more loosely here than in the transpose test.
        EXPECT_TRUE(same_bits_any_nan(result, c.expected));
    }
}

// a = 1 + 2^-4095 has a*a = 1 + 2^-4094 + 2^-8190, which rounds to c = 1 + 2^-4094:
// a rounded product cancels against c exactly, a fused one leaves 2^-8190.
const hp_float a_wide = 1 + power_of_two(-4095);
const hp_float c_wide = 1 + power_of_two(-4094);

// With fused_probe_second, cell [0][0] is a_wide * a_wide - 1 * c_wide: exactly 0 when the first
// product is rounded before the addition, 2^-8190 when it is not.
hp_matrix fused_probe_first()
{
    hp_matrix m = matrix_of({{0, -1}, {0, 0}});
    // Set separately because a_wide needs 4096 significant bits, far more than a double literal
    // holds.
    m[0][0] = a_wide;
    return m;
}

hp_matrix fused_probe_second()
{
    hp_matrix m = matrix_of({{0, 0}, {0, 0}});
    m[0][0] = a_wide;
    m[1][0] = c_wide;
    return m;
}

// Row (1, h, h) with h = 2^-4096, half an ulp of 1: added in ascending order each
// h is a tie that rounds back to 1; any other order gives 1 + 2^-4095.
hp_matrix order_probe_first()
{
    hp_matrix m = matrix_of({{1, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    m[0][1] = power_of_two(-4096);
    m[0][2] = power_of_two(-4096);
    return m;
}

// In ZeroTimesInfinityIsNaN, cell [0][0] is 0 * inf + 1 * 1 = NaN, which shows that a zero factor
// may not be skipped as a shortcut; cell [1][0] is 1 * inf + 1 * 1 = inf.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatrixByMatrix,
    ::testing::Values(
        product_case{"Empty", {}, {}, {}},
        product_case{"OneCell", matrix_of({{3}}), matrix_of({{-2}}), matrix_of({{-6}})},
        product_case{"TwoByTwo", matrix_of({{1, 2}, {3, 4}}), matrix_of({{5, 6}, {7, 8}}),
                     matrix_of({{19, 22}, {43, 50}})},
        // The sum starts at +0, so a single product of -0 gives +0.
        product_case{"NegativeZeroProductSumsToPlusZero", matrix_of({{-0.0}}), matrix_of({{1}}), matrix_of({{0.0}})},
        product_case{"ZeroTimesInfinityIsNaN", matrix_of({{0, 1}, {1, 1}}), matrix_of({{inf_d, 1}, {1, 1}}),
                     matrix_of({{nan_d, 1}, {inf_d, 2}})},
        product_case{"RoundsEachProductBeforeAdding", fused_probe_first(), fused_probe_second(),
                     matrix_of({{0.0, 0}, {0, 0}})},
        product_case{"AddsTermsInAscendingOrder", order_probe_first(), matrix_of({{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}),
                     matrix_of({{1, 0, 0}, {0, 0, 0}, {0, 0, 0}})}),
    [](const auto& info) { return info.param.name; });

// One reference rounding sequence per cell: (((0 + p0) + p1) + ...) + p(n-1).
hp_float sequential_dot(const hp_vector& row, const hp_matrix& m, std::uint64_t column)
{
    hp_float sum = 0;
    // The row's length sets the number of terms, so m needs at least that many rows, each with
    // more than column cells. An empty row gives +0.
    for (std::uint64_t l = 0; l < row.size(); ++l) {
        // Storing the product in its own hp_float rounds it before the addition, the step that a
        // fused multiply-add leaves out.
        const hp_float p = row[l] * m[l][column];
        sum = sum + p;
    }
    return sum;
}

TEST(MatrixByMatrixRandom, EveryCellFollowsTheSequentialRoundingOrder)
{
    const hp_matrix first = random_matrix(6, 21);
    const hp_matrix second = random_matrix(6, 22);
    hp_matrix result;
    matrix_by_matrix(first, second, result);
    hp_matrix expected(6, hp_vector(6));
    for (std::uint64_t i = 0; i < 6; ++i)
        for (std::uint64_t j = 0; j < 6; ++j)
            expected[i][j] = sequential_dot(first[i], second, j);
    EXPECT_TRUE(same_bits(result, expected));
}

// Puts x into column 0 of a square matrix and leaves the other cells at zero, so that
// sequential_dot can serve the vector test too.
hp_matrix as_column(const hp_vector& x)
{
    hp_matrix m(x.size(), hp_vector(x.size()));
    for (std::uint64_t r = 0; r < x.size(); ++r)
        m[r][0] = x[r];
    return m;
}

TEST(MatrixByVector, MatchesWorkedExamplesAndRoundingProbes)
{
    struct vector_case {
        const char* name;
        hp_matrix m;
        hp_vector x;
        hp_vector expected;
    };
    // These repeat the product cases with the second matrix reduced to its first column: TwoByTwo
    // gives 1*5 + 2*6 = 17 and 3*5 + 4*6 = 39.
    const vector_case cases[] = {
        {"Empty", {}, {}, {}},
        {"TwoByTwo", matrix_of({{1, 2}, {3, 4}}), vector_of({5, 6}), vector_of({17, 39})},
        {"NegativeZeroProductSumsToPlusZero", matrix_of({{-0.0}}), vector_of({1}), vector_of({0.0})},
        {"ZeroTimesInfinityIsNaN", matrix_of({{0, 1}, {1, 1}}), vector_of({inf_d, 1}), vector_of({nan_d, inf_d})},
        {"RoundsEachProductBeforeAdding", fused_probe_first(), {a_wide, c_wide}, vector_of({0.0, 0})},
        {"AddsTermsInAscendingOrder", order_probe_first(), vector_of({1, 1, 1}), vector_of({1, 0, 0})},
    };
    for (const vector_case& c : cases) {
        // The second y is longer than every expected result and full of NaN, so a sum that starts
        // from the old component, or a missing resize, cannot go unnoticed.
        for (hp_vector y : {hp_vector{}, hp_vector(7, hp_float(nan_d))}) {
            matrix_by_vector(c.m, c.x, y);
            EXPECT_TRUE(same_bits_any_nan(y, c.expected)) << c.name;
        }
    }
}

TEST(MatrixByVectorRandom, EveryComponentFollowsTheSequentialRoundingOrder)
{
    const hp_matrix m = random_matrix(7, 31);
    const hp_vector x = random_vector(7, 32);
    hp_vector y;
    matrix_by_vector(m, x, y);
    const hp_matrix column = as_column(x);
    // Stops the test on a wrong size, since the loop below indexes y without a bounds check.
    ASSERT_EQ(y.size(), 7u);
    for (std::uint64_t r = 0; r < 7; ++r)
        EXPECT_TRUE(same_bits(y[r], sequential_dot(m[r], column, 0))) << "row " << r;
}

} // namespace

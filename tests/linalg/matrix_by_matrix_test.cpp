// matrix_by_matrix: worked examples, rounding probes and the sequential
// rounding order of every cell
#include "bit_identity.hpp"
#include "forced_product_path.hpp"
#include "rounding_probes.hpp"
#include "test_matrices.hpp"
#include "product_block.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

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
        EXPECT_TRUE(same_bits_any_nan(result, c.expected));
    }
}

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

// Order 11 (a block of eight columns and a short one), with a zero in the
// first factor and zeros, an infinity and a NaN in the second, as the
// deflation's sparse factors put them, so that some products of a batch are
// formed on their own; on every product path.
TEST(MatrixByMatrixRandom, EveryCellFollowsTheSequentialRoundingOrderOnEveryPath)
{
    const std::uint64_t n = 11;
    hp_matrix first = random_matrix(n, 21);
    hp_matrix second = random_matrix(n, 22);
    first[2][4] = 0;
    for (hp_float& cell : second[3])
        cell = 0;
    second[6][9] = -0.0;
    second[7][1] = inf_d;
    second[8][10] = nan_d;
    hp_matrix expected(n, hp_vector(n));
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j)
            expected[i][j] = sequential_dot(first[i], second, j);
    for (const auto path : every_product_path()) {
        const forced_product_path forced(path);
        hp_matrix result;
        matrix_by_matrix(first, second, result);
        EXPECT_TRUE(same_bits_any_nan(result, expected)) << product_path_name(path);
    }
}

// The products that the kernel leaves out or forms without multiplying
// (an exact zero factor, a power-of-two factor) against every product formed
// in order, at order 11 on every product path: the deflation's factors on
// either side, with zeros of both signs in their column, powers of two whose
// products leave the exponent range either way, and zero rows of the first
// factor against infinities and NaNs, which their products must reach.
struct sparse_case {
    std::string name;
    hp_matrix first;
    hp_matrix second;
};

void PrintTo(const sparse_case& c, std::ostream* out) { *out << c.name; }

std::vector<sparse_case> sparse_cases()
{
    const std::uint64_t n = 11;
    hp_vector x = random_vector(n, 31);
    x[3] = 0;
    x[5] = -0.0;
    x[9] = power_of_two(-3);
    const hp_matrix dense = random_matrix(n, 32);

    hp_matrix powers = identity_with_column_zero(x);
    powers[1][1] = power_of_two(16000);
    powers[2][2] = -power_of_two(-16000);
    powers[4][0] = -power_of_two(16000);
    hp_matrix scaled = dense;
    for (std::uint64_t j = 0; j < n; ++j) {
        scaled[0][j] = ldexp(scaled[0][j], 1000);
        scaled[1][j] = ldexp(scaled[1][j], 1000);
        scaled[2][j] = ldexp(scaled[2][j], -1000);
    }

    hp_matrix zero_rows = dense;
    for (std::uint64_t j = 0; j < n; ++j) {
        zero_rows[1][j] = (j % 2 == 0) ? -0.0 : 0.0;
        zero_rows[6][j] = -0.0;
    }
    zero_rows[6][4] = 1;
    hp_matrix specials = dense;
    specials[2][8] = inf_d;
    specials[4][1] = -inf_d;
    specials[7][10] = nan_d;
    for (hp_float& cell : specials[9])
        cell = -0.0;

    return {
        {"DeflationFactorFirst", identity_with_column_zero(x), dense},
        {"DeflationFactorSecond", dense, identity_with_column_zero(x)},
        {"PowersOfTwoBeyondTheExponentRange", powers, scaled},
        {"ScaledByPowersOfTwoOnTheRight", scaled, powers},
        {"ZeroRowsAgainstInfinitiesAndNaN", zero_rows, specials},
        {"InfinitiesAndNaNAgainstZeroColumns", specials, zero_rows},
    };
}

class MatrixByMatrixSparse : public ::testing::TestWithParam<sparse_case> {};

TEST_P(MatrixByMatrixSparse, GivesTheBitsOfEveryProductFormedInOrderOnEveryPath)
{
    const sparse_case& c = GetParam();
    const std::uint64_t n = c.first.size();
    hp_matrix expected(n, hp_vector(n));
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j)
            expected[i][j] = sequential_dot(c.first[i], c.second, j);
    for (const auto path : every_product_path()) {
        const forced_product_path forced(path);
        hp_matrix result;
        matrix_by_matrix(c.first, c.second, result);
        EXPECT_TRUE(same_bits_any_nan(result, expected)) << product_path_name(path);
    }
}

// A block of the product, from a row and a column on, has the bits of the
// whole product's cells; the deflation forms its trailing block in two such
// steps, the first of them with fewer rows than columns.
TEST_P(MatrixByMatrixSparse, BlocksGiveTheBitsOfTheWholeProduct)
{
    const sparse_case& c = GetParam();
    const std::uint64_t n = c.first.size();
    hp_matrix whole;
    matrix_by_matrix(c.first, c.second, whole);
    hp_matrix trailing;
    get_reduced_matrix(whole, trailing, n - 1);
    for (const auto path : every_product_path()) {
        const forced_product_path forced(path);
        for (const auto& [row, column] : {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {1, 0}, {0, 1}, {3, 9}, {n, 2}}) {
            hp_matrix block = stale_matrix(2, 3);
            linalg_detail::product_block(c.first, c.second, row, column, block);
            ASSERT_EQ(block.size(), n - row);
            for (std::uint64_t i = row; i < n; ++i) {
                const hp_vector tail(whole[i].begin() + static_cast<std::ptrdiff_t>(column), whole[i].end());
                EXPECT_TRUE(same_bits_any_nan(block[i - row], tail))
                    << product_path_name(path) << ", block from " << row << ", " << column << ", row " << i;
            }
        }
        hp_matrix rows, reduced;
        linalg_detail::product_block(c.first, c.second, 1, 0, rows);
        matrix_by_matrix(c.first, c.second, whole);
        hp_matrix expected;
        matrix_by_matrix(whole, c.first, expected);
        get_reduced_matrix(expected, expected, n - 1);
        linalg_detail::product_block(rows, c.first, 0, 1, reduced);
        EXPECT_TRUE(same_bits_any_nan(reduced, expected)) << product_path_name(path) << ", trailing block of a P Q";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MatrixByMatrixSparse, ::testing::ValuesIn(sparse_cases()),
                         [](const auto& info) { return info.param.name; });

} // namespace

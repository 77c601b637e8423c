// matrix_by_matrix: worked examples, rounding probes and the sequential
// rounding order of every cell
#include "bit_identity.hpp"
#include "rounding_probes.hpp"
#include "test_matrices.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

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

} // namespace

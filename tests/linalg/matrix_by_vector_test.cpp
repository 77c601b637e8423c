// matrix_by_vector and its split forms for a work team: worked examples and
// the sequential rounding order of every component
#include "bit_identity.hpp"
#include "rounding_probes.hpp"
#include "team_kernels.hpp"
#include "test_matrices.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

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
    const vector_case cases[] = {
        {"Empty", {}, {}, {}},
        {"TwoByTwo", matrix_of({{1, 2}, {3, 4}}), vector_of({5, 6}), vector_of({17, 39})},
        {"NegativeZeroProductSumsToPlusZero", matrix_of({{-0.0}}), vector_of({1}), vector_of({0.0})},
        {"ZeroTimesInfinityIsNaN", matrix_of({{0, 1}, {1, 1}}), vector_of({inf_d, 1}), vector_of({nan_d, inf_d})},
        {"RoundsEachProductBeforeAdding", fused_probe_first(), {a_wide, c_wide}, vector_of({0.0, 0})},
        {"AddsTermsInAscendingOrder", order_probe_first(), vector_of({1, 1, 1}), vector_of({1, 0, 0})},
    };
    for (const vector_case& c : cases) {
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
    ASSERT_EQ(y.size(), 7u);
    for (std::uint64_t r = 0; r < 7; ++r)
        EXPECT_TRUE(same_bits(y[r], sequential_dot(m[r], column, 0))) << "row " << r;
}

using linalg_detail::matrix_vector_products;
using linalg_detail::row_product_counts;
using linalg_detail::sum_product_rows;

// A random product of order 7 and its whole, for the split forms to match.
class MatrixByVectorSplit : public ::testing::Test {
protected:
    MatrixByVectorSplit() { matrix_by_vector(m, x, whole); }

    const std::uint64_t n = 7;
    const hp_matrix m = random_matrix(n, 41);
    const hp_vector x = random_vector(n, 42);
    hp_vector whole;
};

// The product of a pass split as a work team splits it, into rounded cells
// and row sums over blocks of any size, gives the bits of matrix_by_vector.
TEST_F(MatrixByVectorSplit, CellsAndRowSumsGiveTheBitsOfTheWholeProduct)
{
    for (std::uint64_t team : {1, 2, 3, 5, 8}) {
        hp_matrix products(n, hp_vector(n));
        hp_vector y(n);
        for (std::uint64_t t = 0; t < team; ++t) {
            const static_block cells(n * n, t, team);
            matrix_vector_products(m, x, products, cells.begin, cells.end);
        }
        for (std::uint64_t t = 0; t < team; ++t) {
            const static_block rows(n, t, team);
            sum_product_rows(products, y, rows.begin, rows.end);
        }
        EXPECT_TRUE(same_bits(y, whole)) << team << " threads";
    }
}

// The fused form: blocks of cells taken in any order, over several passes of
// one counter, each summing the rows it completes. Every row must be summed
// once per pass, by the block that forms its last product, with the bits of
// the whole product.
TEST_F(MatrixByVectorSplit, RowsSummedByTheBlockThatCompletesThemGiveTheBitsOfTheWholeProduct)
{
    // Block boundaries of cells, then the order in which the blocks are taken.
    struct split_case {
        std::vector<std::uint64_t> bounds;
        std::vector<std::size_t> order;
    };
    const split_case cases[] = {
        {{0, 49}, {0}},                                  // one block, all rows at once
        {{0, 3, 10, 11, 30, 49}, {0, 1, 2, 3, 4}},       // blocks inside and across rows
        {{0, 3, 10, 11, 30, 49}, {4, 2, 0, 3, 1}},       // the same, taken out of order
        {{0, 7, 14, 21, 28, 35, 42, 49}, {6, 5, 4, 3, 2, 1, 0}}, // exactly one row each
    };
    for (const split_case& c : cases) {
        row_product_counts counts(n);
        for (std::uint64_t pass = 0; pass < 3; ++pass) {
            hp_matrix products(n, hp_vector(n));
            hp_vector y(n, hp_float(nan_d));
            std::vector<int> summed(n, 0);
            for (std::size_t b : c.order) {
                const auto rows = counts.cells_of_pass(m, x, products, y, pass, c.bounds[b], c.bounds[b + 1]);
                for (std::uint64_t r = rows.first; r < rows.first + rows.count; ++r) {
                    ++summed[r];
                    // Summed when its last product was formed: the row's cells
                    // end in this block or one taken before it.
                    EXPECT_TRUE(same_bits(y[r], whole[r])) << "pass " << pass << " row " << r;
                }
            }
            EXPECT_EQ(summed, std::vector<int>(n, 1)) << "pass " << pass;
            EXPECT_TRUE(same_bits(y, whole)) << "pass " << pass;
        }
    }
}

} // namespace

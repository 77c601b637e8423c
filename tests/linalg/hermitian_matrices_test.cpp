// get_hermitian_matrix, get_hermitian_matrix_inverse
#include "bit_identity.hpp"
#include "test_matrices.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

// Checks the two matrices built from a vector x: h is the identity with column 0 replaced by 1 /
// x[0] and then -x[i] / x[0], g the identity with column 0 replaced by x itself. Fixed cases
// compare both with cells written out by hand. Random vectors then test the rounding of h and that
// h and g multiply to the identity in either order.
struct factor_case {
    std::string name;
    hp_vector x;
    hp_matrix h;
    hp_matrix g;
};

// Shown by name, not as raw bytes, in test listings.
void PrintTo(const factor_case& c, std::ostream* out) { *out << c.name; }

class DeflationFactors : public ::testing::TestWithParam<factor_case> {};

TEST_P(DeflationFactors, BuildIdentityWithColumnZeroReplaced)
{
    const factor_case& c = GetParam();
    for (hp_matrix h : {hp_matrix{}, stale_matrix(7, 2)}) {
        get_hermitian_matrix(c.x, h);
        EXPECT_TRUE(same_bits_any_nan(h, c.h));
    }
    // The stale shape is the reverse of the one used for h, so between them the two loops start
    // from different wrong shapes.
    for (hp_matrix g : {hp_matrix{}, stale_matrix(2, 7)}) {
        get_hermitian_matrix_inverse(c.x, g);
        // Column 0 of g is copied from x, so even a NaN has to keep its bits; in h a NaN comes out
        // of a division, and its bits are left open.
        EXPECT_TRUE(same_bits(g, c.g));
    }
}

// For values that no double holds: 1 / 3 has to be divided in hp_float, as a double literal would
// differ from it after 53 bits.
hp_matrix one_cell(const hp_float& v)
{
    return hp_matrix{hp_vector{v}};
}

// For x = (2, 1), column 0 of h is 1 / 2 = 0.5 and -1 / 2 = -0.5, that of g is 2 and 1; row 1 of h
// times column 0 of g is -0.5 * 2 + 1 * 1 = 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeflationFactors,
    ::testing::Values(
        factor_case{"EmptyVectorGivesEmptyMatrices", {}, {}, {}},
        factor_case{"OrderOne", vector_of({4}), matrix_of({{0.25}}), matrix_of({{4}})},
        factor_case{"OrderOneRoundsTheReciprocal", vector_of({3}), one_cell(hp_float(1) / 3), matrix_of({{3}})},
        factor_case{"TwoOne", vector_of({2, 1}), matrix_of({{0.5, 0}, {-0.5, 1}}), matrix_of({{2, 0}, {1, 1}})},
        factor_case{"NegativeEntries", vector_of({-4, 2, -1}),
                    matrix_of({{-0.25, 0, 0}, {0.5, 1, 0}, {-0.25, 0, 1}}),
                    matrix_of({{-4, 0, 0}, {2, 1, 0}, {-1, 0, 1}})},
        // Division by x[0] = +0: infinities signed by the quotient rule, NaN for
        // the zero entries; G stays an exact copy of x, -0 included.
        factor_case{"LeadingPlusZero", vector_of({0.0, 2, -3, 0.0, -0.0}),
                    matrix_of({{inf_d, 0, 0, 0, 0},
                               {-inf_d, 1, 0, 0, 0},
                               {inf_d, 0, 1, 0, 0},
                               {nan_d, 0, 0, 1, 0},
                               {nan_d, 0, 0, 0, 1}}),
                    matrix_of({{0.0, 0, 0, 0, 0},
                               {2, 1, 0, 0, 0},
                               {-3, 0, 1, 0, 0},
                               {0.0, 0, 0, 1, 0},
                               {-0.0, 0, 0, 0, 1}})},
        factor_case{"LeadingMinusZero", vector_of({-0.0, 2}), matrix_of({{-inf_d, 0}, {inf_d, 1}}),
                    matrix_of({{-0.0, 0}, {2, 1}})},
        factor_case{"SpecialEntriesBelow", vector_of({2, inf_d, nan_d}),
                    matrix_of({{0.5, 0, 0}, {-inf_d, 1, 0}, {nan_d, 0, 1}}),
                    matrix_of({{2, 0, 0}, {inf_d, 1, 0}, {nan_d, 0, 1}})}),
    [](const auto& info) { return info.param.name; });

// H and G for x, and their products both ways.
struct factors_of {
    explicit factors_of(const hp_vector& x)
    {
        // Both factors have to be filled before the products read them.
        get_hermitian_matrix(x, h);
        get_hermitian_matrix_inverse(x, g);
        matrix_by_matrix(h, g, hg);
        matrix_by_matrix(g, h, gh);
    }
    hp_matrix h, g, hg, gh;
};

// One rounding per cell: not (-x[i]) times the rounded 1 / x[0].
TEST(DeflationFactorsRandom, ColumnZeroOfHIsOneRoundedQuotient)
{
    const hp_vector x = random_vector(7, 53);
    hp_matrix h;
    get_hermitian_matrix(x, h);
    // Stops here on a wrong order, since the loop below indexes rows up to 6.
    ASSERT_EQ(h.size(), 7u);
    EXPECT_TRUE(same_bits(h[0][0], hp_float(hp_float(1) / x[0])));
    // Negating x[i] is exact, so the division is the only step that rounds.
    for (std::uint64_t i = 1; i < 7; ++i)
        EXPECT_TRUE(same_bits(h[i][0], hp_float(-x[i] / x[0]))) << "row " << i;
}

// With x[0] a power of two every quotient, product and sum is exact.
TEST(DeflationFactorsRandom, AreExactInversesForPowerOfTwoLeadingEntry)
{
    hp_vector x = random_vector(7, 51);
    // With 1 / x[0] = -8, h[i][0] is 8 * x[i], and cell (i, 0) of g h is x[i] * -8 + 8 * x[i] = 0
    // with nothing rounded.
    x[0] = -0.125;
    const factors_of f(x);
    const hp_matrix id = identity(7);
    for (std::uint64_t i = 0; i < 7; ++i)
        for (std::uint64_t j = 0; j < 7; ++j) {
            // Compared by value, so a zero of either sign passes.
            EXPECT_TRUE(f.hg[i][j] == id[i][j]) << i << ", " << j;
            EXPECT_TRUE(f.gh[i][j] == id[i][j]) << i << ", " << j;
        }
}

TEST(DeflationFactorsRandom, AreInversesUpToRoundingForAnyLeadingEntry)
{
    const hp_vector x = random_vector(7, 52);
    const factors_of f(x);
    const hp_matrix id = identity(7);
    // Cell (i, 0) of g h adds two rounded terms of size |x[i] / x[0]| that should cancel, so the
    // error left over grows as x[0] shrinks, and the bound is scaled by 1 / |x[0]|.
    const hp_float bound = power_of_two(-4080) / abs(x[0]);
    for (std::uint64_t i = 0; i < 7; ++i)
        for (std::uint64_t j = 0; j < 7; ++j) {
            EXPECT_TRUE(abs(f.hg[i][j] - id[i][j]) <= bound) << i << ", " << j;
            EXPECT_TRUE(abs(f.gh[i][j] - id[i][j]) <= bound) << i << ", " << j;
        }
    // Outside column 0 both are the identity exactly, +0 included.
    for (std::uint64_t i = 0; i < 7; ++i)
        for (std::uint64_t j = 1; j < 7; ++j) {
            EXPECT_TRUE(same_bits(f.h[i][j], id[i][j])) << i << ", " << j;
            EXPECT_TRUE(same_bits(f.g[i][j], id[i][j])) << i << ", " << j;
        }
}

} // namespace

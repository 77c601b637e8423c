// The exact dot product: the exact sum rounded once wherever every product
// reaches the fixed-point sum, the same bits for every order of the terms,
// every bit within the exact width and the cut below the largest product's
// binade beyond it, strides and special operands;
// and the MPFR matrices of hp_float ones at the bits of their entries.
#include "exact_dot.hpp"
#include "mpfr_matrix.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using decomposition_detail::dot_scratch;
using decomposition_detail::exact_dot;

// A vector of MPFR numbers of one precision.
class numbers {
public:
    numbers(std::size_t n, mpfr_prec_t p) : cells_(n)
    {
        for (auto& c : cells_)
            mpfr_init2(&c, p);
    }
    ~numbers()
    {
        for (auto& c : cells_)
            mpfr_clear(&c);
    }
    numbers(const numbers&) = delete;
    numbers& operator=(const numbers&) = delete;
    mpfr_ptr operator[](std::size_t i) { return &cells_[i]; }
    mpfr_ptr data() { return cells_.data(); }

private:
    std::vector<__mpfr_struct> cells_;
};

// Random significands of the full precision, signs mixed, exponents within
// +-spread.
void fill(numbers& x, std::size_t n, int spread, std::mt19937_64& engine, gmp_randstate_t state)
{
    for (std::size_t l = 0; l < n; ++l) {
        mpfr_urandomb(x[l], state);
        mpfr_mul_2si(x[l], x[l], static_cast<long>(engine() % (2 * spread + 1)) - spread, MPFR_RNDN);
        if (engine() % 2 == 1)
            mpfr_neg(x[l], x[l], MPFR_RNDN);
    }
}

// The exact sum rounded once to r's precision: at enough bits the sequential
// sum of exact products is exact.
void reference_dot(mpfr_ptr r, mpfr_ptr x, mpfr_ptr y, std::size_t n)
{
    mpfr_t sum, product;
    mpfr_inits2(100000, sum, product, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_zero(sum, 1);
    for (std::size_t l = 0; l < n; ++l) {
        mpfr_mul(product, x + l, y + l, MPFR_RNDN);
        mpfr_add(sum, sum, product, MPFR_RNDN);
    }
    mpfr_set(r, sum, MPFR_RNDN);
    mpfr_clears(sum, product, static_cast<mpfr_ptr>(nullptr));
}

struct dot_case {
    mpfr_prec_t operand_bits, result_bits;
    std::size_t n;
    int spread;
};

TEST(ExactDot, IsTheExactSumRoundedOnceWhereEveryProductReachesTheSum)
{
    // Products of 2 operand_bits whose binades lie within about 4 spread of
    // each other lie wholly above the sum's last bit when 2 operand_bits +
    // 4 spread is below result_bits + 64, with a few bits to spare.
    const dot_case cases[] = {{64, 128, 7, 0},     {64, 64, 50, 0},    {128, 256, 33, 0}, {200, 512, 100, 30},
                              {2000, 4160, 12, 3}, {4160, 8300, 5, 4}, {1, 64, 9, 5}};
    std::mt19937_64 engine(20240613u);
    gmp_randstate_t state;
    gmp_randinit_default(state);
    for (const dot_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.operand_bits << " -> " << c.result_bits << " bits, n = " << c.n);
        numbers x(c.n + 1, c.operand_bits), y(c.n + 1, c.operand_bits), r(2, c.result_bits);
        fill(x, c.n, c.spread, engine, state);
        fill(y, c.n, c.spread, engine, state);
        dot_scratch scratch;
        exact_dot(r[0], x.data(), y.data(), c.n, scratch);
        reference_dot(r[1], x.data(), y.data(), c.n);
        EXPECT_TRUE(mpfr_equal_p(r[0], r[1]));
        // The same products less the first one, and it once more as a last
        // term equal and opposite: the sum cancels to the others' sum.
        mpfr_neg(x[c.n], x[0], MPFR_RNDN);
        mpfr_set(y[c.n], y[0], MPFR_RNDN);
        exact_dot(r[0], x.data(), y.data(), c.n + 1, scratch);
        reference_dot(r[1], x.data(), y.data(), c.n + 1);
        EXPECT_TRUE(mpfr_equal_p(r[0], r[1]));
    }
    gmp_randclear(state);
}

TEST(ExactDot, GivesTheSameBitsForEveryOrderOfTheTerms)
{
    constexpr std::size_t n = 60;
    std::mt19937_64 engine(7);
    gmp_randstate_t state;
    gmp_randinit_default(state);
    numbers x(n, 700), y(n, 900), r(2, 300);
    fill(x, n, 400, engine, state); // far more spread than the sum keeps
    fill(y, n, 400, engine, state);
    dot_scratch scratch;
    exact_dot(r[0], x.data(), y.data(), n, scratch);
    std::vector<std::size_t> order(n);
    for (std::size_t l = 0; l < n; ++l)
        order[l] = l;
    for (int round = 0; round < 5; ++round) {
        std::shuffle(order.begin(), order.end(), engine);
        numbers px(n, 700), py(n, 900);
        for (std::size_t l = 0; l < n; ++l) {
            mpfr_set(px[l], x[order[l]], MPFR_RNDN);
            mpfr_set(py[l], y[order[l]], MPFR_RNDN);
        }
        exact_dot(r[1], px.data(), py.data(), n, scratch);
        EXPECT_TRUE(mpfr_equal_p(r[0], r[1]));
    }
    gmp_randclear(state);
}

TEST(ExactDot, KeepsEveryBitWithinTheExactWidthAndCutsBelowTheSumsLastBitBeyondIt)
{
    // 1 * 1 + t * 1 - 1 * 1 + s * 1 at a result precision of 64, whose
    // exact width is 2 * 64 + 1024 bits from the largest product's bound
    // 2^2 (MPFR's exponents, 1 = 0.5 * 2^1, added) down to the last bit of
    // the products' limbs (two limbs of 64 bits each).
    numbers x(4, 64), y(4, 64), r(1, 64);
    for (std::size_t l = 0; l < 4; ++l)
        mpfr_set_ui(y[l], 1, MPFR_RNDN);
    mpfr_set_ui(x[0], 1, MPFR_RNDN);
    mpfr_set_si(x[2], -1, MPFR_RNDN);
    mpfr_set_zero(x[3], 1);
    dot_scratch scratch;
    ASSERT_EQ(decomposition_detail::exact_dot_exact_width(64), 1152);
    // t's limbs end at 2^(-998 + 1 - 128): within the width, t exactly.
    mpfr_set_ui_2exp(x[1], 3, -1000, MPFR_RNDN);
    exact_dot(r[0], x.data(), y.data(), 4, scratch);
    EXPECT_EQ(mpfr_cmp_ui_2exp(r[0], 3, -1000), 0);
    mpfr_set_si_2exp(x[1], -3, -1000, MPFR_RNDN);
    exact_dot(r[0], x.data(), y.data(), 4, scratch);
    EXPECT_EQ(mpfr_cmp_si_2exp(r[0], -3, -1000), 0);
    // s far below makes the products span more: the sum keeps the bits down
    // to 2^-(64 + 64) below 2^2, so 2^-126 of t is kept, 2^-127 and s cut.
    mpfr_set_ui_2exp(x[3], 1, -2000, MPFR_RNDN);
    mpfr_set_ui_2exp(x[1], 3, -126, MPFR_RNDN);
    exact_dot(r[0], x.data(), y.data(), 4, scratch);
    EXPECT_EQ(mpfr_cmp_ui_2exp(r[0], 3, -126), 0);
    mpfr_set_ui_2exp(x[1], 3, -127, MPFR_RNDN);
    exact_dot(r[0], x.data(), y.data(), 4, scratch);
    EXPECT_EQ(mpfr_cmp_ui_2exp(r[0], 1, -126), 0);
    mpfr_set_ui_2exp(x[1], 1, -200, MPFR_RNDN); // wholly below
    exact_dot(r[0], x.data(), y.data(), 4, scratch);
    EXPECT_TRUE(mpfr_zero_p(r[0]) && !mpfr_signbit(r[0]));
    mpfr_set_si_2exp(x[1], -3, -126, MPFR_RNDN);
    exact_dot(r[0], x.data(), y.data(), 4, scratch);
    EXPECT_EQ(mpfr_cmp_si_2exp(r[0], -3, -126), 0);
}

TEST(ExactDot, ReadsAlongStridesAndTakesZerosAndNonFiniteOperands)
{
    // x along a row of a 3 x 2 block, y down its column 1.
    numbers m(6, 64), r(1, 64);
    for (std::size_t k = 0; k < 6; ++k)
        mpfr_set_ui(m[k], k + 1, MPFR_RNDN); // 1 2 / 3 4 / 5 6
    dot_scratch scratch;
    exact_dot(r[0], m[0], 1, m[1], 2, 2, scratch); // 1 * 2 + 2 * 4
    EXPECT_EQ(mpfr_cmp_ui(r[0], 10), 0);
    exact_dot(r[0], m[0], 2, m[1], 2, 3, scratch); // 1 * 2 + 3 * 4 + 5 * 6
    EXPECT_EQ(mpfr_cmp_ui(r[0], 44), 0);
    exact_dot(r[0], m[0], 1, m[1], 1, 0, scratch);
    EXPECT_TRUE(mpfr_zero_p(r[0]));
    mpfr_set_zero(m[0], 1);
    mpfr_set_zero(m[2], -1);
    exact_dot(r[0], m[0], 2, m[2], 2, 1, scratch);
    EXPECT_TRUE(mpfr_zero_p(r[0]));
    mpfr_set_inf(m[4], 1);
    exact_dot(r[0], m[0], 2, m[1], 2, 3, scratch);
    EXPECT_TRUE(mpfr_inf_p(r[0]) && mpfr_sgn(r[0]) > 0);
    mpfr_set_nan(m[4]);
    exact_dot(r[0], m[0], 2, m[1], 2, 3, scratch);
    EXPECT_TRUE(mpfr_nan_p(r[0]));
}

TEST(MpfrMatrixOf, TakesTheFewestWholeLimbsThatHoldEveryEntry)
{
    const hp_float third = hp_float(1) / 3;
    struct precision_case {
        hp_matrix x;
        mpfr_prec_t bits;
    };
    const precision_case cases[] = {
        {{{0.5, -3.0}, {1e300, 0}}, 64},
        {{{0, 0}}, 64},
        {{{hp_float(1) + ldexp(hp_float(1), -100)}}, 128},
        {{{1, third}}, 4096},
    };
    for (const auto& c : cases) {
        for (bool transpose : {false, true}) {
            const auto m = decomposition_detail::mpfr_matrix_of(c.x, transpose);
            EXPECT_EQ(m.precision(), c.bits);
            for (std::size_t i = 0; i < c.x.size(); ++i)
                for (std::size_t j = 0; j < c.x[i].size(); ++j)
                    EXPECT_EQ(decomposition_detail::hp_float_of(transpose ? m.at(j, i) : m.at(i, j)), c.x[i][j]);
        }
    }
}

} // namespace

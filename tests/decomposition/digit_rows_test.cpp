// The dot products of rows on IFMA digits: bit for bit exact_dot's result
// for every precision, length, spread, sign and carry pattern that stays
// within the exact width, and declined (out untouched) where the rows span
// more, hold a non-finite number, or another product path is forced.
#include "digit_rows.hpp"
#include "exact_dot.hpp"
#include "forced_product_path.hpp"
#include "mpfr_matrix.hpp"
#include "numbers/digit_dot.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

using decomposition_detail::digit_row_products;
using decomposition_detail::mpfr_matrix;

enum class pattern { random, all_ones, cancelling, repeating, sparse };

struct rows_case {
    const char* name;
    mpfr_prec_t x_bits, y_bits, result_bits;
    std::uint64_t x_rows, y_rows, length;
    int spread;
    pattern x_fill, y_fill;
};

// Row i of m: random significands of the full precision and mixed signs;
// all_ones: every significand 2^p - 1 and one sign, the columns' largest
// carries; cancelling and repeating: each row's second half the first one
// negated or repeated, so that the products of the two sum to 0 exactly;
// sparse: most numbers zero, some rows wholly.
void fill_rows(mpfr_matrix& m, int spread, pattern fill, std::mt19937_64& engine, gmp_randstate_t state)
{
    const std::uint64_t n = m.cols();
    for (std::uint64_t i = 0; i < m.rows(); ++i)
        for (std::uint64_t l = 0; l < n; ++l) {
            mpfr_ptr x = m.at(i, l);
            if (fill == pattern::all_ones) {
                mpfr_set_ui(x, 1, MPFR_RNDN);
                mpfr_mul_2si(x, x, m.precision(), MPFR_RNDN);
                mpfr_sub_ui(x, x, 1, MPFR_RNDN);
                mpfr_mul_2si(x, x, -static_cast<long>(m.precision()), MPFR_RNDN);
                continue;
            }
            if ((fill == pattern::cancelling || fill == pattern::repeating) && l >= n / 2) {
                mpfr_set(x, m.at(i, l - n / 2), MPFR_RNDN);
                if (fill == pattern::cancelling)
                    mpfr_neg(x, x, MPFR_RNDN);
                continue;
            }
            if (fill == pattern::sparse && (i % 3 == 0 || engine() % 4 != 0)) {
                mpfr_set_zero(x, engine() % 2 == 0 ? 1 : -1);
                continue;
            }
            mpfr_urandomb(x, state);
            mpfr_mul_2si(x, x, static_cast<long>(engine() % (2 * spread + 1)) - spread, MPFR_RNDN);
            if (engine() % 2 == 1)
                mpfr_neg(x, x, MPFR_RNDN);
        }
}

// On the IFMA path even where the automatic choice takes another (a
// sanitizer's build may time the scalar one faster).
class DigitRowProducts : public testing::Test {
protected:
    void SetUp() override
    {
        if (!limb_product::product_path_available(limb_product::product_path::ifma))
            GTEST_SKIP() << "this CPU has no AVX-512 IFMA";
        limb_product::force_product_path(limb_product::product_path::ifma);
        ASSERT_TRUE(digit_dot::runs_here());
    }
    void TearDown() override { limb_product::choose_product_path_automatically(); }
};

TEST_F(DigitRowProducts, GiveExactDotsBitsWithinTheExactWidth)
{
    // Lengths around a batch of eight and long enough for the columns to be
    // normalised many times (every 511 / k batches for k digits).
    const rows_case cases[] = {
        {"doubles by 2300 bits", 53, 2300, 4160, 5, 7, 100, 20, pattern::random, pattern::random},
        {"2292 bits, Gram", 2292, 2292, 4160, 9, 9, 100, 15, pattern::random, pattern::random},
        {"one term", 128, 128, 128, 3, 4, 1, 0, pattern::random, pattern::random},
        {"seven, eight, nine terms", 700, 700, 1500, 4, 4, 9, 30, pattern::random, pattern::random},
        {"long rows of few digits", 64, 64, 128, 3, 3, 3000, 2, pattern::random, pattern::random},
        {"long rows of many digits", 4160, 4160, 4160, 2, 3, 130, 3, pattern::random, pattern::random},
        {"all ones", 4160, 4160, 4160, 2, 2, 1000, 0, pattern::all_ones, pattern::all_ones},
        {"all ones, short", 64, 64, 64, 2, 2, 40000, 0, pattern::all_ones, pattern::all_ones},
        {"cancelling", 1000, 1000, 2000, 4, 4, 64, 10, pattern::cancelling, pattern::repeating},
        {"sparse", 500, 300, 1000, 7, 6, 45, 40, pattern::sparse, pattern::sparse},
        {"wide spread within the width", 256, 256, 512, 3, 3, 40, 300, pattern::random, pattern::random},
    };
    std::mt19937_64 engine(20270104u);
    gmp_randstate_t state;
    gmp_randinit_default(state);
    for (const rows_case& c : cases) {
        SCOPED_TRACE(c.name);
        mpfr_matrix x(c.x_rows, c.length, c.x_bits), y(c.y_rows, c.length, c.y_bits);
        fill_rows(x, c.spread, c.x_fill, engine, state);
        fill_rows(y, c.spread, c.y_fill, engine, state);
        for (bool gram : {false, true}) {
            const mpfr_matrix& other = gram ? x : y;
            const std::uint64_t cols = gram ? c.x_rows : c.y_rows;
            mpfr_matrix out(c.x_rows, cols + 1, c.result_bits), expected(c.x_rows, cols + 1, c.result_bits);
            ASSERT_TRUE(digit_row_products(out, 1, {x, 0, c.x_rows}, {other, 0, cols}, gram));
            decomposition_detail::dot_scratch scratch;
            for (std::uint64_t i = 0; i < c.x_rows; ++i)
                for (std::uint64_t j = gram ? i : 0; j < cols; ++j) {
                    decomposition_detail::exact_dot(expected.at(i, j + 1), x.row(i), other.row(j), c.length,
                                                    scratch);
                    mpfr_srcptr got = out.at(i, j + 1), want = expected.at(i, j + 1);
                    EXPECT_TRUE(mpfr_equal_p(got, want) || (mpfr_zero_p(got) && mpfr_zero_p(want)))
                        << "cell " << i << ", " << j;
                    EXPECT_EQ(mpfr_signbit(got), mpfr_signbit(want)) << "cell " << i << ", " << j;
                }
            // Each sum rounded to a bit less and added to the cell.
            const mpfr_prec_t added = c.result_bits - 1;
            mpfr_matrix sums(c.x_rows, cols + 1, c.result_bits);
            for (std::uint64_t i = 0; i < c.x_rows; ++i)
                for (std::uint64_t j = 0; j <= cols; ++j) {
                    mpfr_set_ui(sums.at(i, j), 1, MPFR_RNDN);
                    mpfr_set_ui(expected.at(i, j), 1, MPFR_RNDN);
                }
            ASSERT_TRUE(digit_row_products(sums, 1, {x, 0, c.x_rows}, {other, 0, cols}, gram, added));
            mpfr_t sum;
            mpfr_init2(sum, added);
            for (std::uint64_t i = 0; i < c.x_rows; ++i)
                for (std::uint64_t j = gram ? i : 0; j < cols; ++j) {
                    decomposition_detail::exact_dot(sum, x.row(i), other.row(j), c.length, scratch);
                    mpfr_add(expected.at(i, j + 1), expected.at(i, j + 1), sum, MPFR_RNDN);
                    EXPECT_TRUE(mpfr_equal_p(sums.at(i, j + 1), expected.at(i, j + 1))) << "added, cell " << i << ", " << j;
                }
            mpfr_clear(sum);
            if (c.x_fill == pattern::cancelling)
                for (std::uint64_t i = 0; i < c.x_rows; ++i) {
                    if (gram)
                        EXPECT_GT(mpfr_sgn(out.at(i, i + 1)), 0); // a sum of squares
                    else
                        EXPECT_TRUE(mpfr_zero_p(out.at(i, 1)) && !mpfr_signbit(out.at(i, 1)));
                }
        }
    }
    gmp_randclear(state);
}

TEST_F(DigitRowProducts, DeclineRowsBeyondTheWidthNonFiniteNumbersAndOtherPaths)
{
    std::mt19937_64 engine(5);
    gmp_randstate_t state;
    gmp_randinit_default(state);
    mpfr_matrix x(3, 20, 512), out(3, 3, 512);
    fill_rows(x, 4, pattern::random, engine, state);
    mpfr_set_ui(out.at(0, 0), 7, MPFR_RNDN);
    ASSERT_TRUE(digit_row_products(out, 0, {x, 0, 3}, {x, 0, 3}, false));
    const auto untouched = [&](const char* what) {
        mpfr_set_ui(out.at(0, 0), 7, MPFR_RNDN);
        EXPECT_FALSE(digit_row_products(out, 0, {x, 0, 3}, {x, 0, 3}, false)) << what;
        EXPECT_EQ(mpfr_cmp_ui(out.at(0, 0), 7), 0) << what;
    };
    // Two rows of 512 bits 2^1100 apart: each row spans about 1,600 bits,
    // the pair more than 2 * 512 + 1024.
    mpfr_mul_2si(x.at(1, 3), x.at(1, 3), -1100, MPFR_RNDN);
    untouched("beyond the exact width");
    mpfr_mul_2si(x.at(1, 3), x.at(1, 3), 1100, MPFR_RNDN);
    mpfr_set_inf(x.at(2, 5), -1);
    untouched("an infinity");
    mpfr_set_nan(x.at(2, 5));
    untouched("a NaN");
    mpfr_set_ui(x.at(2, 5), 1, MPFR_RNDN);
    limb_product::force_product_path(limb_product::product_path::mulx);
    untouched("the mulx path forced");
    limb_product::force_product_path(limb_product::product_path::ifma);
    EXPECT_TRUE(digit_row_products(out, 0, {x, 0, 3}, {x, 0, 3}, false));
    gmp_randclear(state);
}

} // namespace

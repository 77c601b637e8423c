// row_quotients against mpfr_div (and the operators where MPFR's range is not
// hp_float's), bit for bit, on every product path this CPU runs: random rows
// by random divisors, then the hard cases: exact quotients, quotients a tiny
// distance from a midpoint or from a representable number on either side, at
// and around the distance where the IFMA rounding test stops deciding, both
// exponent limits, every special value as dividend and as divisor, and rows
// divided in place by one of their own numbers.
#include "row_quotients.hpp"

#include "numbers/arithmetic_switches.hpp"
#include "numbers/mpfr_ops.hpp"
#include "numbers/plain_ops.hpp"

#include "bit_identity.hpp"
#include "crafted_significands.hpp"
#include "forced_product_path.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#ifndef ROW_QUOTIENTS_RANDOM_PAIRS
#define ROW_QUOTIENTS_RANDOM_PAIRS 4000
#endif

namespace {

using crafted::as_hp_float;
using crafted::integer;
using crafted::limb;
using crafted::n;
using crafted::of_integer;
using crafted::random_significand;
using crafted::significand;
using crafted::top_bit;
using lane_products::lanes;
using limb_product::product_path;
using backend = hp_float::backend_type;
constexpr int e_max = backend::max_exponent;
constexpr int e_min = backend::min_exponent;

// a / b as mpfr_div rounds it, where hp_float's range lets MPFR decide;
// elsewhere (special values, results beyond either limit) the operators.
hp_float reference_quotient(const hp_float& a, const hp_float& b)
{
    hp_float q;
    if (mpfr_ops::detail::quotient_fits(a, b))
        mpfr_ops::detail::apply(mpfr_div, q, a, b);
    else
        plain_ops::divide(q, a, b);
    return q;
}

hp_float random_number(std::mt19937_64& engine, int low, int high)
{
    std::uniform_int_distribution<int> exponent(low, high);
    return as_hp_float(random_significand(engine), exponent(engine), engine() & 1);
}

// Divides rows by their divisors and keeps the first difference from the
// reference.
class quotient_check {
public:
    void check_row(const std::vector<hp_float>& row, const hp_float& b)
    {
        const row_quotients::divisor d(b);
        std::vector<hp_float> q(row.size());
        row_quotients::divide(q.data(), row.data(), d, row.size());
        for (std::size_t k = 0; k < row.size(); ++k)
            record(q[k], row[k], b, k);
    }

    // Pairs by the same divisor in one row each.
    void check_pairs(const std::vector<std::pair<hp_float, hp_float>>& pairs)
    {
        for (const auto& [a, b] : pairs)
            check_row({a, a, -a}, b);
    }

    ::testing::AssertionResult all_identical() const
    {
        if (differences_ == 0)
            return ::testing::AssertionSuccess() << quotients_ << " quotients";
        return ::testing::AssertionFailure()
               << differences_ << " differences in " << quotients_ << " quotients; first: " << first_;
    }

private:
    void record(const hp_float& got, const hp_float& a, const hp_float& b, std::size_t k)
    {
        ++quotients_;
        const ::testing::AssertionResult same = same_bits(got, reference_quotient(a, b));
        if (same || differences_++ > 0)
            return;
        first_ = "column " + std::to_string(k) + " with a = " + bit_identity_detail::describe(a) +
                 ", b = " + bit_identity_detail::describe(b) + ": " + same.message();
    }

    std::size_t quotients_ = 0;
    std::size_t differences_ = 0;
    std::string first_;
};

// Significands A, B whose quotient lies e / (2 B) units in the last place
// from M / 2^s (above it for e > 0), for a random odd M of bits bits: a
// midpoint for bits = 4097, a representable quotient for bits = 4096; s =
// bits - 1 puts it in [1, 2), s = bits in [1/2, 1). They solve A 2^s = M B + e:
// B = -e / M modulo 2^s, drawn again until A and B are significands.
void pair_near_quotient(std::mt19937_64& engine, int bits, bool upper, mpz_srcptr e, significand& a,
                        significand& b)
{
    const int s = upper ? bits - 1 : bits;
    integer modulus, m, inverse, divisor, numerator;
    mpz_setbit(modulus.get(), s);
    for (;;) {
        significand r = random_significand(engine);
        mpz_import(m.get(), n, -1, sizeof(limb), 0, 0, r.data());
        mpz_setbit(m.get(), 0);
        if (bits > 64 * n) {
            // M anywhere in [2^4096, 2^4097): a large e needs a small M.
            if (engine() & 1)
                mpz_clrbit(m.get(), 64 * n - 1);
            mpz_setbit(m.get(), 64 * n);
        }
        mpz_invert(inverse.get(), m.get(), modulus.get());
        mpz_mul(divisor.get(), inverse.get(), e);
        mpz_neg(divisor.get(), divisor.get());
        mpz_fdiv_r_2exp(divisor.get(), divisor.get(), s);
        if (s < 64 * n)
            mpz_setbit(divisor.get(), s);
        mpz_mul(numerator.get(), m.get(), divisor.get());
        mpz_add(numerator.get(), numerator.get(), e);
        mpz_fdiv_q_2exp(numerator.get(), numerator.get(), s);
        if (divisor.to_significand(b) && numerator.to_significand(a))
            return;
    }
}

// Every test runs on each path the CPU has, forced.
class RowQuotients : public ::testing::TestWithParam<product_path> {
protected:
    void SetUp() override
    {
        if (!limb_product::product_path_available(GetParam()))
            GTEST_SKIP() << "no " << product_path_name(GetParam()) << " on this CPU";
        limb_product::force_product_path(GetParam());
        ASSERT_EQ(limb_product::batched_product_path(), GetParam());
    }
    void TearDown() override { limb_product::choose_product_path_automatically(); }
};

INSTANTIATE_TEST_SUITE_P(EveryPath, RowQuotients,
                         ::testing::Values(product_path::ifma, product_path::mulx, product_path::mpfr),
                         [](const auto& info) { return product_path_name(info.param); });

// Rows of 1 to 100 numbers by one divisor each; exponents up to +-10^4 put
// some quotients beyond 2^16384 or below 2^-16382.
TEST_P(RowQuotients, RandomRowsGiveTheBitsOfMpfrDiv)
{
    std::mt19937_64 engine(31);
    std::uniform_int_distribution<int> width(1, 100);
    quotient_check check;
    for (int done = 0; done < ROW_QUOTIENTS_RANDOM_PAIRS;) {
        const hp_float b = random_number(engine, -10000, 10000);
        std::vector<hp_float> row(width(engine));
        for (hp_float& x : row)
            x = random_number(engine, -10000, 10000);
        check.check_row(row, b);
        done += static_cast<int>(row.size());
    }
    EXPECT_TRUE(check.all_identical());
}

// Small integers and powers of two give exact quotients (6 / 3, 1 / 1, a / a,
// 2^k / 2^j) in both binades; all-ones significands give the largest and the
// smallest quotient of significands, 2 - 2^-4095 and 1 / (2 - 2^-4095).
TEST_P(RowQuotients, ExactAndExtremeSignificandsGiveTheBitsOfMpfrDiv)
{
    std::mt19937_64 engine(32);
    significand ones;
    ones.fill(~limb(0));
    significand top_and_bottom = of_integer(1);
    top_and_bottom[0] = 1;
    std::vector<significand> values = {ones, top_and_bottom, random_significand(engine)};
    for (const limb m : {1ull, 3ull, 5ull, 6ull, 255ull, 0xffffffffffffffffull, 0x8000000000000001ull})
        values.push_back(of_integer(m));
    std::vector<std::pair<hp_float, hp_float>> pairs;
    for (std::size_t i = 0; i < values.size(); ++i)
        for (std::size_t j = 0; j < values.size(); ++j)
            pairs.emplace_back(as_hp_float(values[i], static_cast<int>(i) - 3, i % 2),
                               as_hp_float(values[j], 5 - static_cast<int>(j), j % 3 == 0));
    quotient_check check;
    check.check_pairs(pairs);
    EXPECT_TRUE(check.all_identical());
}

// Quotients e / (2 B) units in the last place from a midpoint, and from a
// representable number, on both sides, in both binades: from a few units of
// 2^-4096 ulp up to a quarter ulp, through 2^-43 ... 2^-41 ulp (e near
// 2^4054), where the truncated product's error bound ends.
TEST_P(RowQuotients, QuotientsNearMidpointsAndRepresentableNumbersGiveTheBitsOfMpfrDiv)
{
    std::mt19937_64 engine(33);
    const int powers[] = {0, 1, 20, 4000, 4052, 4053, 4054, 4055, 4056, 4060, 4094};
    std::vector<std::pair<hp_float, hp_float>> pairs;
    for (const int bits : {4097, 4096})
        for (const bool upper : {true, false})
            for (const int p : powers)
                for (const long sign : {-1l, 1l})
                    for (const long factor : {1l, 3l}) {
                        integer e;
                        mpz_set_si(e.get(), sign * factor);
                        mpz_mul_2exp(e.get(), e.get(), p);
                        significand a, b;
                        pair_near_quotient(engine, bits, upper, e.get(), a, b);
                        pairs.emplace_back(as_hp_float(a, 2, factor == 3), as_hp_float(b, -1, sign < 0));
                    }
    quotient_check check;
    check.check_pairs(pairs);
    EXPECT_TRUE(check.all_identical());
}

// Quotients whose exponent difference is at, just inside and just past each
// limit, in both binades of the significands' quotient.
TEST_P(RowQuotients, QuotientsAtBothExponentLimitsGiveTheBitsOfTheOperators)
{
    std::mt19937_64 engine(34);
    significand ones;
    ones.fill(~limb(0));
    std::vector<std::pair<hp_float, hp_float>> pairs;
    for (const int difference : {e_min - 2, e_min - 1, e_min, e_min + 1, e_max - 1, e_max, e_max + 1, e_max + 2})
        for (const significand& s : {random_significand(engine), of_integer(1), ones}) {
            const int half = difference / 2;
            pairs.emplace_back(as_hp_float(s, half, difference % 2 != 0), as_hp_float(ones, half - difference));
            pairs.emplace_back(as_hp_float(ones, half, true), as_hp_float(s, half - difference, true));
            pairs.emplace_back(as_hp_float(of_integer(1), half), as_hp_float(s, half - difference));
        }
    quotient_check check;
    check.check_pairs(pairs);
    EXPECT_TRUE(check.all_identical());
}

// Zeros, infinities and NaNs of both signs as dividends and as divisors:
// Boost's rules, down to the signs of zeros and NaNs.
TEST_P(RowQuotients, SpecialValuesGiveTheBitsOfTheOperators)
{
    std::mt19937_64 engine(35);
    const hp_float inf = std::numeric_limits<hp_float>::infinity();
    const hp_float nan = std::numeric_limits<hp_float>::quiet_NaN();
    const std::vector<hp_float> values = {hp_float(0), -hp_float(0), inf, -inf, nan, hp_float(-2) * nan,
                                          random_number(engine, -5, 5), -random_number(engine, -5, 5)};
    quotient_check check;
    // Each divisor over a row of every value, regular ones beside the rest.
    for (const hp_float& b : values)
        check.check_row(values, b);
    EXPECT_TRUE(check.all_identical());
}

// A pivot row divided in place by its own pivot, which becomes 1 on the way:
// every later column is still divided by the old pivot. Rows shorter than a
// batch and counts that end inside one leave the numbers after them alone.
TEST_P(RowQuotients, RowsDividedInPlaceByTheirOwnPivotKeepTheOldPivot)
{
    std::mt19937_64 engine(36);
    for (const std::size_t width : {1u, 5u, 8u, 13u, 50u})
        for (const std::size_t pivot : {std::size_t(0), width / 2}) {
            std::vector<hp_float> row(width + 3);
            for (hp_float& x : row)
                x = random_number(engine, -50, 50);
            const std::vector<hp_float> before = row;
            const row_quotients::divisor d(row[pivot]);
            row_quotients::divide(row.data(), row.data(), d, width);
            for (std::size_t k = 0; k < row.size(); ++k)
                EXPECT_TRUE(same_bits(row[k], k < width ? reference_quotient(before[k], before[pivot]) : before[k]))
                    << "width " << width << ", column " << k;
            EXPECT_TRUE(same_bits(row[pivot], hp_float(1)));
        }
}

// The IFMA rounding test: a quotient within 2^-46 ulp of a midpoint, on
// either side, is declined in its own lane; random quotients, exact ones and
// those close to a representable number beside it are rounded in place.
TEST(RowQuotientsKernel, DeclinesNearMidpointsOnlyInTheirOwnLanes)
{
    if (!limb_product::product_path_available(product_path::ifma))
        GTEST_SKIP() << "no ifma on this CPU";
    const forced_product_path ifma(product_path::ifma);
    std::mt19937_64 engine(37);
    significand b = random_significand(engine);
    for (const int near_lane : {0, 3, 7})
        for (const long sign : {-1l, 1l}) {
            // The crafted lane's pair gives the divisor of every lane.
            integer e;
            mpz_set_si(e.get(), sign);
            mpz_mul_2exp(e.get(), e.get(), 4050);
            significand near_a;
            pair_near_quotient(engine, 4097, near_lane % 2 == 0, e.get(), near_a, b);
            std::vector<significand> dividends(lanes);
            for (int l = 0; l < lanes; ++l)
                dividends[l] = random_significand(engine);
            dividends[near_lane] = near_a;
            dividends[(near_lane + 1) % lanes] = b; // an exact quotient, 1
            const hp_float divisor_value = as_hp_float(b);
            const row_quotients::divisor d(divisor_value);
            ASSERT_TRUE(d.in_digits);
            std::vector<hp_float> numbers;
            for (const significand& s : dividends)
                numbers.push_back(as_hp_float(s));
            lane_products::lane_numbers x;
            const hp_float* pointers[lanes];
            for (int l = 0; l < lanes; ++l)
                pointers[l] = &numbers[l];
            lane_products::convert(x, pointers);
            lane_products::rounded_lanes r;
            row_quotients::ifma_rounded_quotients(r, x.digits, d.digits);
            EXPECT_EQ(r.declined, 1u << near_lane) << "lane " << near_lane << ", sign " << sign;
            quotient_check check;
            check.check_row(numbers, divisor_value);
            EXPECT_TRUE(check.all_identical());
        }
}

} // namespace

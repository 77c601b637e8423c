// limb_product against mpfr_mul and hp_float's operator, bit for bit: random
// significands, maximal carries, exact products, and products crafted to lie
// on or a few units from a tie or a representable value, where the short
// product must hand over to the full one.
#include "limb_product.hpp"
#include "numbers/arithmetic_switches.hpp"
#include "numbers/mpfr_ops.hpp"

#include "bit_identity.hpp"
#include "crafted_significands.hpp"

#include <gmp.h>
#include <mpfr.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using crafted::integer;
using crafted::limb;
using crafted::n;
using crafted::of_integer;
using crafted::pair_near_boundary;
using crafted::random_significand;
using crafted::significand;
using crafted::top_bit;
using crafted::as_hp_float;

struct rounded {
    significand bits;
    int k;
    bool operator==(const rounded&) const = default;
};

std::string describe(const rounded& r)
{
    char text[128];
    std::snprintf(text, sizeof text, "k %d, limbs 63 ... 61, 0: %016llx %016llx %016llx ... %016llx", r.k,
                  static_cast<unsigned long long>(r.bits[63]), static_cast<unsigned long long>(r.bits[62]),
                  static_cast<unsigned long long>(r.bits[61]), static_cast<unsigned long long>(r.bits[0]));
    return text;
}

// a and b as MPFR numbers in [1/2, 1), whose product has exponent k - 1.
rounded by_mpfr(const significand& a, const significand& b)
{
    mpfr_t x, y, p;
    significand r{};
    mpfr_custom_init_set(x, MPFR_REGULAR_KIND, 0, 64 * n, const_cast<limb*>(a.data()));
    mpfr_custom_init_set(y, MPFR_REGULAR_KIND, 0, 64 * n, const_cast<limb*>(b.data()));
    mpfr_custom_init_set(p, MPFR_ZERO_KIND, 0, 64 * n, r.data());
    mpfr_mul(p, x, y, MPFR_RNDN);
    return {r, static_cast<int>(mpfr_get_exp(p)) + 1};
}

rounded of_hp_float(const hp_float& x)
{
    rounded r{};
    std::copy(x.backend().bits().limbs(), x.backend().bits().limbs() + n, r.bits.begin());
    r.k = x.backend().exponent();
    return r;
}

// Checks every way to the product of a and b against mpfr_mul, and counts how
// often the short product declined.
class product_check {
public:
    void check(const significand& a, const significand& b)
    {
        const rounded expected = by_mpfr(a, b);
        record("hp_float operator", of_hp_float(as_hp_float(a) * as_hp_float(b)), expected, a, b);
        rounded full{};
        full.k = limb_product::full_rounded_product(full.bits.data(), a.data(), b.data());
        record("full product", full, expected, a, b);
        ++cases_;
        if (!limb_product::short_product_available())
            return;
        rounded fast{};
        fast.k = limb_product::rounded_product(fast.bits.data(), a.data(), b.data());
        record("rounded_product", fast, expected, a, b);
        rounded short_only{};
        short_only.k = limb_product::short_rounded_product(short_only.bits.data(), a.data(), b.data());
        if (short_only.k < 0)
            ++declined_;
        else
            record("short product", short_only, expected, a, b);
        // Through mpfr_ops, with signs and exponents, into a fresh result and
        // in place over either operand.
        const hp_float x = as_hp_float(a, 7, true);
        const hp_float y = as_hp_float(b, -3, false);
        const hp_float operators = x * y;
        hp_float p = 0;
        mpfr_ops::multiply(p, x, y);
        hp_float over_first = x;
        mpfr_ops::multiply(over_first, over_first, y);
        hp_float over_second = y;
        mpfr_ops::multiply(over_second, x, over_second);
        for (const hp_float* v : {&p, &over_first, &over_second})
            if (!same_bits(*v, operators) && differences_++ == 0)
                first_ = "mpfr_ops::multiply: " + std::string(same_bits(*v, operators).message());
    }

    ::testing::AssertionResult all_identical() const
    {
        if (differences_ == 0)
            return ::testing::AssertionSuccess() << cases_ << " cases";
        return ::testing::AssertionFailure()
               << differences_ << " differences in " << cases_ << " cases; first: " << first_;
    }

    int declined() const { return declined_; }
    int cases() const { return cases_; }

private:
    void record(const char* path, const rounded& got, const rounded& expected, const significand& a,
                const significand& b)
    {
        if (got == expected || differences_++ > 0)
            return;
        first_ = std::string(path) + " gives " + describe(got) + " where mpfr_mul gives " + describe(expected) +
                 "; a: " + describe({a, 0}) + "; b: " + describe({b, 0});
    }

    int cases_ = 0;
    int declined_ = 0;
    int differences_ = 0;
    std::string first_;
};

TEST(LimbProduct, RandomSignificandsGiveTheBitsOfMpfrAndBoost)
{
    std::mt19937_64 engine(11);
    product_check check;
    for (int i = 0; i < 1500; ++i) {
        const significand a = random_significand(engine);
        check.check(a, random_significand(engine));
        check.check(a, a);
    }
    EXPECT_TRUE(check.all_identical());
    // The neglected columns bound the truncated product to within 2^-56 of a
    // half unit; a random product practically never lands there.
    EXPECT_EQ(check.declined(), 0);
}

// All-ones limbs carry through every column; powers of two and small
// integers give exact products, which the short product must not take for
// ties.
TEST(LimbProduct, ExtremeAndExactSignificandsGiveTheBitsOfMpfrAndBoost)
{
    std::mt19937_64 engine(12);
    significand ones;
    ones.fill(~limb(0));
    significand just_above_one = of_integer(1);
    just_above_one[0] = 1;
    significand ones_in_low_limbs = ones;
    ones_in_low_limbs[n - 1] = top_bit;
    std::vector<significand> values = {ones, just_above_one, ones_in_low_limbs, random_significand(engine)};
    for (const limb m : {1ull, 2ull, 3ull, 5ull, 7ull, 255ull, 0xffffffffffffffffull, 0x8000000000000001ull})
        values.push_back(of_integer(m));
    significand few_limbs = of_integer(0xb504f333f9de6485ull);
    few_limbs[n - 2] = 0x8000000000000001ull; // 128 significant bits
    values.push_back(few_limbs);
    // Eight limbs of ones, on and across the short product's bands of eight
    // limbs: the carries that leave one band's window through memory into
    // the next, and the partial first steps of each band.
    for (const int first : {0, 4, 8, 28, 32, 48, 56}) {
        significand run{};
        for (int k = first; k < first + 8; ++k)
            run[k] = ~limb(0);
        run[n - 1] |= top_bit;
        values.push_back(run);
    }
    product_check check;
    for (const significand& a : values)
        for (const significand& b : values)
            check.check(a, b);
    EXPECT_TRUE(check.all_identical());
}

// x 2^i with x odd: the significand with i trailing zeros.
significand with_trailing_zeros(std::mt19937_64& engine, int i)
{
    significand s = random_significand(engine);
    for (int k = 0; k < i; ++k)
        s[k / 64] &= ~(limb(1) << (k % 64));
    s[i / 64] |= limb(1) << (i % 64);
    return s;
}

// (x 2^i) (y 2^j) with x, y odd is x y 2^(i + j): a tie in the upper binade
// for i + j = 4095, in the lower one for i + j = 4094, and representable in
// both for i + j = 4096, where the neglected columns may or may not be zero.
TEST(LimbProduct, ExactTiesAndExactProductsGiveTheBitsOfMpfrAndBoost)
{
    std::mt19937_64 engine(15);
    product_check check;
    for (const int i : {0, 1, 63, 64, 2048, 4000, 4094, 4095})
        for (const int sum : {4094, 4095, 4096})
            for (int repeat = 0; repeat < 8; ++repeat) {
                const int j = sum - i;
                if (j < 0 || j > 4095)
                    continue;
                check.check(with_trailing_zeros(engine, i), with_trailing_zeros(engine, j));
            }
    EXPECT_TRUE(check.all_identical());
    if (limb_product::short_product_available()) {
        EXPECT_GT(check.declined(), 0);
    }
}

// Products whose bits below the last place are a tie, or within a few units
// of a tie or of a representable value, on both sides, in both binades:
// P = c 2^4094 + d modulo 2^4096 (but 0, which needs even factors, above).
// The short product knows P only to 62 units of 2^4032, so near a boundary
// it declines and the full product decides.
TEST(LimbProduct, ProductsAtAndNearRoundingBoundariesGiveTheBitsOfMpfrAndBoost)
{
    std::mt19937_64 engine(13);
    std::vector<long> offsets; // d in units of 1; the second list is in units of limb 63
    for (long d = -3; d <= 3; ++d)
        offsets.push_back(d);
    product_check check;
    int ties = 0;
    int ties_declined = 0;
    for (int c = 0; c < 4; ++c)
        for (int scale = 0; scale < 2; ++scale)
            for (const long d : scale == 0 ? offsets : std::vector<long>{-70, -63, -1, 1, 61, 62, 70})
                for (int repeat = 0; repeat < 6 && (c != 0 || d != 0); ++repeat) {
                    significand a, b;
                    pair_near_boundary(engine, c, d, scale == 1 ? 64 * (n - 1) : 0, a, b);
                    const int declined_before = check.declined();
                    check.check(a, b);
                    integer product, x(a), y(b);
                    mpz_mul(product.get(), x.get(), y.get());
                    const bool upper_binade = mpz_tstbit(product.get(), 2 * 64 * n - 1);
                    if (d == 0 && scale == 0 && (upper_binade ? c == 2 : c % 2 == 1)) {
                        ++ties;
                        ties_declined += check.declined() - declined_before;
                    }
                }
    EXPECT_TRUE(check.all_identical());
    EXPECT_GT(ties, 0);
    if (limb_product::short_product_available()) {
        EXPECT_EQ(ties_declined, ties) << "a tie was rounded from the truncated product";
        EXPECT_GT(check.declined(), ties) << "no product near a boundary but a tie was declined";
    }
}

// A product just below 2^8191 rounds up to it: the significand of all ones
// carries out, and the result is 2^4095 in the upper binade.
TEST(LimbProduct, ProductRoundingUpToTheNextBinadeCarriesIntoTheExponent)
{
    std::mt19937_64 engine(14);
    integer target, quotient, product, limit;
    mpz_setbit(limit.get(), 2 * 64 * n - 1);
    mpz_setbit(target.get(), 2 * 64 * n - 1);
    integer half_unit;
    mpz_setbit(half_unit.get(), 64 * n - 2);
    mpz_sub(target.get(), target.get(), half_unit.get());
    product_check check;
    int found = 0;
    for (int attempt = 0; attempt < 400 && found < 5; ++attempt) {
        const significand a = random_significand(engine);
        integer x(a);
        mpz_cdiv_q(quotient.get(), target.get(), x.get());
        significand b;
        if (!quotient.to_significand(b))
            continue;
        mpz_mul(product.get(), x.get(), quotient.get());
        if (mpz_cmp(product.get(), limit.get()) >= 0)
            continue;
        ++found;
        check.check(a, b);
        const rounded expected = by_mpfr(a, b);
        EXPECT_EQ(expected.k, 1);
        EXPECT_EQ(expected.bits, of_integer(1));
    }
    EXPECT_EQ(found, 5);
    EXPECT_TRUE(check.all_identical());
}

} // namespace

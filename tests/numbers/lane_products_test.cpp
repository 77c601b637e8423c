// lane_products against mpfr_mul (and the operators where MPFR's range is not
// hp_float's), bit for bit, on every product path this CPU runs, in every
// operand layout: random pairs with random signs and exponents, then the hard
// cases: exact products, ties and near-ties at the rounding bit with long runs
// of zeros or ones after it, powers of two, both exponent limits, every
// special value, and a lane that the IFMA rounding test hands to the exact
// product beside lanes that it rounds itself; then the 52-bit digit split
// both ways.
#include "ifma_digits.hpp"
#include "ifma_product.hpp"
#include "numbers/arithmetic_switches.hpp"
#include "numbers/mpfr_ops.hpp"
#include "numbers/plain_ops.hpp"

#include "bit_identity.hpp"
#include "crafted_significands.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#ifndef LANE_PRODUCTS_RANDOM_PAIRS
#define LANE_PRODUCTS_RANDOM_PAIRS 4000
#endif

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
using lane_products::lanes;
using limb_product::product_path;
using backend = hp_float::backend_type;
constexpr int e_max = backend::max_exponent;
constexpr int e_min = backend::min_exponent;

using batch = std::array<hp_float, lanes>;

// a * b as mpfr_mul rounds it, where hp_float's range lets MPFR decide;
// elsewhere (special values, results beyond either limit) the operators.
hp_float reference_product(const hp_float& a, const hp_float& b)
{
    hp_float p;
    if (mpfr_ops::detail::product_fits(a, b))
        mpfr_ops::detail::apply(mpfr_mul, p, a, b);
    else
        plain_ops::multiply(p, a, b);
    return p;
}

std::array<hp_float*, lanes> pointers(batch& x)
{
    std::array<hp_float*, lanes> p;
    for (int l = 0; l < lanes; ++l)
        p[l] = &x[l];
    return p;
}

// Lanes: lane_numbers, or padded_lane_numbers.
template <class Lanes = lane_products::lane_numbers>
Lanes converted(const batch& x)
{
    std::array<const hp_float*, lanes> p;
    for (int l = 0; l < lanes; ++l)
        p[l] = &x[l];
    Lanes c;
    lane_products::convert(c, p.data());
    return c;
}

lane_products::broadcast_number converted(const hp_float& x)
{
    lane_products::broadcast_number c;
    lane_products::convert(c, x);
    return c;
}

// Checks the batched products, multiply-adds and multiply-subtracts of
// eight pairs in every layout, and keeps the first difference.
class batch_check {
public:
    void check(const batch& first, const batch& second)
    {
        const auto lanes_first = converted(first);
        const auto lanes_second = converted(second);
        const auto padded_second = converted<lane_products::padded_lane_numbers>(second);
        // The broadcast operand is a different lane each time.
        const int s = static_cast<int>(batches_++ % lanes);
        const auto broadcast_first = converted(first[s]);
        const auto broadcast_second = converted(second[s]);
        batch a_by_b, a_by_padded_b, a_by_bs, as_by_b;
        lane_products::multiply(pointers(a_by_b).data(), lanes_first, lanes_second);
        lane_products::multiply(pointers(a_by_padded_b).data(), lanes_first, padded_second);
        lane_products::multiply(pointers(a_by_bs).data(), lanes_first, broadcast_second);
        lane_products::multiply(pointers(as_by_b).data(), broadcast_first, lanes_second);
        // Accumulators and minuends: the product itself, so that some cancel
        // exactly, and a neighbour of it.
        batch sums, differences;
        for (int l = 0; l < lanes; ++l) {
            sums[l] = (l % 2) ? reference_product(first[l], second[s]) : -reference_product(first[l], second[s]);
            differences[l] = (l % 3) ? reference_product(first[s], second[l]) : first[l];
        }
        const batch sums_before = sums, differences_before = differences;
        lane_products::multiply_add(pointers(sums).data(), lanes_first, broadcast_second);
        lane_products::multiply_subtract(pointers(differences).data(), broadcast_first, lanes_second);
        for (int l = 0; l < lanes; ++l) {
            record("a_l * b_l", a_by_b[l], reference_product(first[l], second[l]), first[l], second[l], l);
            record("a_l * b_l, b padded", a_by_padded_b[l], reference_product(first[l], second[l]), first[l],
                   second[l], l);
            record("a_l * b", a_by_bs[l], reference_product(first[l], second[s]), first[l], second[s], l);
            record("a * b_l", as_by_b[l], reference_product(first[s], second[l]), first[s], second[l], l);
            hp_float sum = sums_before[l];
            mpfr_ops::multiply_add(sum, first[l], second[s]);
            record("acc + a_l * b", sums[l], sum, first[l], second[s], l);
            hp_float difference = differences_before[l];
            mpfr_ops::multiply_subtract(difference, difference, first[s], second[l]);
            record("d - a * b_l", differences[l], difference, first[s], second[l], l);
        }
    }

    // The pairs as they come, eight to a batch; the last batch is completed
    // with the first pairs.
    void check_pairs(const std::vector<std::pair<hp_float, hp_float>>& pairs)
    {
        for (std::size_t i = 0; i < pairs.size(); i += lanes) {
            batch first, second;
            for (int l = 0; l < lanes; ++l) {
                const auto& pair = pairs[(i + l) % pairs.size()];
                first[l] = pair.first;
                second[l] = pair.second;
            }
            check(first, second);
        }
    }

    ::testing::AssertionResult all_identical() const
    {
        if (differences_ == 0)
            return ::testing::AssertionSuccess() << batches_ << " batches";
        return ::testing::AssertionFailure()
               << differences_ << " differences in " << batches_ << " batches; first: " << first_;
    }

private:
    void record(const char* form, const hp_float& got, const hp_float& expected, const hp_float& a,
                const hp_float& b, int lane)
    {
        const ::testing::AssertionResult same = same_bits(got, expected);
        if (same || differences_++ > 0)
            return;
        first_ = std::string(form) + " in lane " + std::to_string(lane) + " with a = " +
                 bit_identity_detail::describe(a) + ", b = " + bit_identity_detail::describe(b) + ": " +
                 same.message();
    }

    std::size_t batches_ = 0;
    std::size_t differences_ = 0;
    std::string first_;
};

hp_float random_number(std::mt19937_64& engine, int low, int high)
{
    std::uniform_int_distribution<int> exponent(low, high);
    return as_hp_float(random_significand(engine), exponent(engine), engine() & 1);
}

const char* path_name(product_path path)
{
    switch (path) {
    case product_path::ifma:
        return "ifma";
    case product_path::mulx:
        return "mulx";
    case product_path::mpfr:
        break;
    }
    return "mpfr";
}

// Every test runs on each path the CPU has, forced, and leaves the choice
// automatic again.
class LaneProducts : public ::testing::TestWithParam<product_path> {
protected:
    void SetUp() override
    {
        if (!limb_product::product_path_available(GetParam()))
            GTEST_SKIP() << "no " << path_name(GetParam()) << " on this CPU";
        limb_product::force_product_path(GetParam());
        ASSERT_EQ(limb_product::batched_product_path(), GetParam());
    }
    void TearDown() override { limb_product::choose_product_path_automatically(); }
};

INSTANTIATE_TEST_SUITE_P(EveryPath, LaneProducts,
                         ::testing::Values(product_path::ifma, product_path::mulx, product_path::mpfr),
                         [](const auto& info) { return std::string(path_name(info.param)); });

// Exponents up to +-10^4 put some products beyond 2^16384 or below 2^-16382.
TEST_P(LaneProducts, RandomPairsGiveTheBitsOfMpfrMul)
{
    std::mt19937_64 engine(21);
    std::vector<std::pair<hp_float, hp_float>> pairs;
    batch_check check;
    for (int i = 0; i < LANE_PRODUCTS_RANDOM_PAIRS; ++i) {
        pairs.emplace_back(random_number(engine, -10000, 10000), random_number(engine, -10000, 10000));
        if (pairs.size() == 64 * lanes) {
            check.check_pairs(pairs);
            pairs.clear();
        }
    }
    check.check_pairs(pairs);
    EXPECT_TRUE(check.all_identical());
}

// Small integers and powers of two give exact products; all-ones limbs carry
// through every column; a one-bit operand is a power of two.
TEST_P(LaneProducts, ExactAndExtremeSignificandsGiveTheBitsOfMpfrMul)
{
    std::mt19937_64 engine(22);
    significand ones;
    ones.fill(~limb(0));
    significand low_ones = ones;
    low_ones[n - 1] = top_bit;
    significand top_and_bottom = of_integer(1);
    top_and_bottom[0] = 1;
    std::vector<significand> values = {ones, low_ones, top_and_bottom, random_significand(engine)};
    for (const limb m : {1ull, 3ull, 5ull, 255ull, 0xffffffffffffffffull, 0x8000000000000001ull})
        values.push_back(of_integer(m));
    std::vector<std::pair<hp_float, hp_float>> pairs;
    for (std::size_t i = 0; i < values.size(); ++i)
        for (std::size_t j = 0; j < values.size(); ++j)
            pairs.emplace_back(as_hp_float(values[i], static_cast<int>(i) - 3, i % 2),
                               as_hp_float(values[j], 5 - static_cast<int>(j), j % 3 == 0));
    batch_check check;
    check.check_pairs(pairs);
    EXPECT_TRUE(check.all_identical());
}

// Products on a tie or a representable value of either binade, and a few
// units of 1, of column 77 (2^4004, where the IFMA sum stops) and of limb 63
// away on both sides, so that long runs of zeros or ones follow the
// rounding bit.
TEST_P(LaneProducts, ProductsAtAndNearRoundingBoundariesGiveTheBitsOfMpfrMul)
{
    std::mt19937_64 engine(23);
    struct offsets {
        int unit_bit;
        std::vector<long> d;
    };
    const offsets table[] = {{0, {-3, -1, 0, 1, 3}},
                             {4004, {-300, -256, -255, -1, 1, 255, 256, 300}},
                             {4032, {-70, -1, 1, 70}}};
    std::vector<std::pair<hp_float, hp_float>> pairs;
    for (const offsets& o : table)
        for (int c = 0; c < 4; ++c)
            for (const long d : o.d)
                for (int repeat = 0; repeat < 2 && (c != 0 || d != 0); ++repeat) {
                    significand a, b;
                    pair_near_boundary(engine, c, d, o.unit_bit, a, b);
                    pairs.emplace_back(as_hp_float(a, 1, repeat == 1), as_hp_float(b, -2, c % 2));
                }
    batch_check check;
    check.check_pairs(pairs);
    EXPECT_TRUE(check.all_identical());
}

// Both ends of the range: products whose exponent sum is at, just inside and
// just past each limit, and one rounding up into the next binade at the top.
TEST_P(LaneProducts, ProductsAtBothExponentLimitsGiveTheBitsOfTheOperators)
{
    std::mt19937_64 engine(24);
    significand ones;
    ones.fill(~limb(0));
    std::vector<std::pair<hp_float, hp_float>> pairs;
    for (const int sum : {e_min - 2, e_min - 1, e_min, e_min + 1, e_max - 2, e_max - 1, e_max, e_max + 1})
        for (const significand& s : {random_significand(engine), of_integer(1), ones}) {
            const int half = sum / 2;
            pairs.emplace_back(as_hp_float(s, half, sum % 2 != 0), as_hp_float(ones, sum - half));
            pairs.emplace_back(as_hp_float(of_integer(1), half, true), as_hp_float(s, sum - half, true));
        }
    batch_check check;
    check.check_pairs(pairs);
    EXPECT_TRUE(check.all_identical());
}

// Zeros, infinities and NaNs of both signs with each other and with regular
// numbers: Boost's rules, down to the sign of a NaN and which operand's NaN
// comes back.
TEST_P(LaneProducts, SpecialValuesGiveTheBitsOfTheOperators)
{
    std::mt19937_64 engine(25);
    const hp_float inf = std::numeric_limits<hp_float>::infinity();
    const hp_float nan = std::numeric_limits<hp_float>::quiet_NaN();
    const std::vector<hp_float> values = {hp_float(0), -hp_float(0), inf, -inf, nan, hp_float(-2) * nan,
                                          random_number(engine, -5, 5), -random_number(engine, -5, 5)};
    std::vector<std::pair<hp_float, hp_float>> pairs;
    for (const hp_float& a : values)
        for (const hp_float& b : values)
            pairs.emplace_back(a, b);
    batch_check check;
    check.check_pairs(pairs);
    EXPECT_TRUE(check.all_identical());
}

// An exact tie in one lane, random products in the others: the IFMA rounding
// test declines the tie alone, and every lane still gets its own product.
TEST_P(LaneProducts, LaneOnATieFallsBackAloneBesideLanesRoundedInPlace)
{
    std::mt19937_64 engine(26);
    for (const int tie_lane : {0, 5, 7}) {
        batch first, second;
        for (int l = 0; l < lanes; ++l) {
            first[l] = random_number(engine, -50, 50);
            second[l] = random_number(engine, -50, 50);
        }
        significand a, b;
        pair_near_boundary(engine, 1, 0, 0, a, b); // a tie in the lower binade, or exact in the upper
        first[tie_lane] = as_hp_float(a, 3);
        second[tie_lane] = as_hp_float(b, -4, true);
        batch_check check;
        check.check(first, second);
        EXPECT_TRUE(check.all_identical()) << "tie in lane " << tie_lane;
        if (GetParam() == product_path::ifma) {
            const auto x = converted(first);
            const auto y = converted(second);
            alignas(64) std::uint64_t padded[lane_products::digit_count + 2 * lane_products::padding][lanes] = {};
            std::copy(&y.digits[0][0], &y.digits[0][0] + lane_products::digit_count * lanes,
                      &padded[lane_products::padding][0]);
            lane_products::rounded_lanes r;
            lane_products::ifma_rounded_products(r, x.digits, padded);
            integer product, u(a), v(b);
            mpz_mul(product.get(), u.get(), v.get());
            // Only a true tie must be declined; an exact product in the
            // upper binade may be too (its bits under the rounding bit are 0).
            if (!mpz_tstbit(product.get(), 2 * 64 * n - 1))
                EXPECT_EQ(r.declined, 1u << tie_lane);
            else
                EXPECT_EQ(r.declined & ~(1u << tie_lane), 0u);
        }
    }
}

// Fewer than eight lanes leave the results beyond them alone, and a result
// may be the number that an operand was converted from.
TEST_P(LaneProducts, PartialBatchesWriteTheirLanesOnlyAndResultsMayBeTheSources)
{
    std::mt19937_64 engine(27);
    batch first, second;
    for (int l = 0; l < lanes; ++l) {
        first[l] = random_number(engine, -50, 50);
        second[l] = random_number(engine, -50, 50);
    }
    const batch before = first;
    const auto x = converted(first);
    const auto y = converted(second[2]);
    lane_products::multiply(pointers(first).data(), x, y, 3);
    for (int l = 0; l < lanes; ++l)
        EXPECT_TRUE(same_bits(first[l], l < 3 ? reference_product(before[l], second[2]) : before[l])) << l;
    for (int l = 0; l < lanes; ++l)
        EXPECT_TRUE(same_bits(lane_products::number_of(x, l), before[l])) << l;
}

// Numbers converted while one path was in use (digits for ifma, limbs for
// the others) and multiplied on another, alone or beside numbers converted
// on that one.
TEST_P(LaneProducts, NumbersConvertedOnAnotherPathGiveTheSameBits)
{
    std::mt19937_64 engine(28);
    batch first, second;
    for (int l = 0; l < lanes; ++l) {
        first[l] = random_number(engine, -50, 50);
        second[l] = l == 4 ? hp_float(0) : random_number(engine, -50, 50);
    }
    const auto x = converted(first);
    const auto y = converted(second[1]);
    for (const product_path other : {product_path::ifma, product_path::mulx, product_path::mpfr}) {
        limb_product::force_product_path(other);
        const auto z = converted(second);
        const auto padded_z = converted<lane_products::padded_lane_numbers>(second);
        batch by_broadcast, by_lanes, by_padded_lanes;
        lane_products::multiply(pointers(by_broadcast).data(), x, y);
        lane_products::multiply(pointers(by_lanes).data(), x, z);
        lane_products::multiply(pointers(by_padded_lanes).data(), x, padded_z);
        for (int l = 0; l < lanes; ++l) {
            EXPECT_TRUE(same_bits(by_padded_lanes[l], reference_product(first[l], second[l])))
                << path_name(other) << ", lane " << l;
            EXPECT_TRUE(same_bits(lane_products::number_of(padded_z, l), second[l]))
                << path_name(other) << ", lane " << l;
            EXPECT_TRUE(same_bits(by_broadcast[l], reference_product(first[l], second[1])))
                << path_name(other) << ", lane " << l;
            EXPECT_TRUE(same_bits(by_lanes[l], reference_product(first[l], second[l])))
                << path_name(other) << ", lane " << l;
        }
    }
}

// The 52-bit digits of significands that fill a digit's straddle across two
// limbs with ones or zeros: the scalar split and the vector one agree, every
// digit fits in 52 bits, and the digits give back every limb.
TEST(DigitSplit, ScalarAndVectorSplitsAgreeAndGiveBackTheLimbs)
{
    std::mt19937_64 engine(41);
    std::array<significand, lanes> s;
    s[0].fill(~limb(0));
    s[1] = of_integer(1);
    s[2] = of_integer(~limb(0));
    for (int l = 3; l < lanes; ++l)
        s[l] = random_significand(engine);
    const limb* limbs[lanes];
    for (int l = 0; l < lanes; ++l)
        limbs[l] = s[l].data();
    alignas(64) std::uint64_t vector_digits[lane_products::digit_count][lanes];
    if (limb_product::ifma_product_available())
        lane_products::ifma_digits_of(vector_digits, limbs);
    for (int l = 0; l < lanes; ++l) {
        std::uint64_t digits[lane_products::digit_count];
        for (int d = 0; d < lane_products::digit_count; ++d) {
            digits[d] = lane_products::digit_of(limbs[l], n, d);
            EXPECT_LT(digits[d], std::uint64_t(1) << lane_products::digit_bits) << "lane " << l << ", digit " << d;
            if (limb_product::ifma_product_available()) {
                EXPECT_EQ(vector_digits[d][l], digits[d]) << "lane " << l << ", digit " << d;
            }
        }
        const auto digit = [&](int d) { return d < lane_products::digit_count ? digits[d] : std::uint64_t(0); };
        for (int m = 0; m < n; ++m)
            EXPECT_EQ(lane_products::bits_of_digits(digit, 64 * m), s[l][m]) << "lane " << l << ", limb " << m;
    }
}

// SVD_PRODUCT_PATH names the path; one the CPU lacks gives the next one down.
TEST(ProductPath, EnvironmentForcesEachPathOrTheNearestBelow)
{
    struct row {
        const char* name;
        product_path path;
    };
    for (const row& r : {row{"ifma", product_path::ifma}, row{"mulx", product_path::mulx}, row{"mpfr", product_path::mpfr}}) {
        setenv("SVD_PRODUCT_PATH", r.name, 1);
        limb_product::choose_product_path_automatically();
        product_path expected = r.path;
        if (expected == product_path::ifma && !limb_product::product_path_available(expected))
            expected = product_path::mulx;
        if (expected == product_path::mulx && !limb_product::product_path_available(expected))
            expected = product_path::mpfr;
        EXPECT_EQ(limb_product::batched_product_path(), expected) << r.name;
        EXPECT_EQ(limb_product::scalar_product_path(),
                  expected == product_path::ifma ? product_path::mulx : expected)
            << r.name;
    }
    unsetenv("SVD_PRODUCT_PATH");
    limb_product::choose_product_path_automatically();
}

} // namespace

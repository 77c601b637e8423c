// limb_sum against mpfr_add and mpfr_sub, bit for bit: every alignment that
// moves a limb boundary or the whole smaller operand past the guard limb,
// carries into the next binade, cancellations of many leading bits, exact
// ties and near-ties after alignment, sticky bits far below, all signs, both
// exponent limits; then many random pairs.
#include "numbers/arithmetic_switches.hpp"
#include "numbers/mpfr_ops.hpp"

#include "bit_identity.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#ifndef ROUNDED_SUM_RANDOM_PAIRS
#define ROUNDED_SUM_RANDOM_PAIRS 20000
#endif

namespace {

using backend = hp_float::backend_type;
using limb = limb_product::limb;
constexpr int n = limb_product::limb_count;
constexpr int e_max = backend::max_exponent;
constexpr int e_min = backend::min_exponent;
constexpr limb top_bit = limb(1) << 63;

// Significands whose low bits decide roundings once shifted out: each has
// random top limbs and a chosen pattern below.
enum class shape {
    random,
    power_of_two,       // 1000...0
    all_ones,           // 1111...1
    power_plus_ulp,     // 1000...01
    low_half,           // random, then the lowest limb 1000...0: a tie once that limb is shifted out
    low_half_plus,      // random, the lowest limb 1000...01: just above a tie
    low_half_minus,     // random, the lowest limb 0111...1: just below a tie
    lowest_bit_only,    // 1, zeros, and the last bit: the sticky bit far below
    ones_but_second,    // 1111...101: carries into the next binade with an even last place
};
constexpr shape all_shapes[] = {shape::random,   shape::power_of_two,  shape::all_ones,       shape::power_plus_ulp,
                                shape::low_half, shape::low_half_plus, shape::low_half_minus, shape::lowest_bit_only,
                                shape::ones_but_second};

hp_float regular(std::mt19937_64& engine, shape s, int exponent, bool negative)
{
    hp_float x;
    backend& b = x.backend();
    b.bits().resize(n, n);
    limb* m = b.bits().limbs();
    for (int k = 0; k < n; ++k)
        m[k] = s == shape::all_ones || s == shape::ones_but_second ? ~limb(0) : s == shape::power_of_two || s == shape::power_plus_ulp ||
                                                         s == shape::lowest_bit_only
                                                     ? 0
                                                     : engine();
    m[n - 1] |= top_bit;
    if (s == shape::power_plus_ulp || s == shape::lowest_bit_only)
        m[0] = 1;
    if (s == shape::low_half)
        m[0] = top_bit;
    if (s == shape::low_half_plus)
        m[0] = top_bit | 1;
    if (s == shape::low_half_minus)
        m[0] = top_bit - 1;
    if (s == shape::ones_but_second)
        m[0] = ~limb(2);
    b.exponent() = static_cast<backend::exponent_type>(exponent);
    b.sign() = negative;
    return x;
}

// The result of MPFR itself on the hp_float storage.
hp_float by_mpfr(const hp_float& a, const hp_float& b, bool subtract)
{
    hp_float r = -12345.678; // a stale destination
    mpfr_ops::detail::apply(subtract ? mpfr_sub : mpfr_add, r, a, b);
    return r;
}

// Checks a + b and a - b, into a fresh result and in place into either
// operand, against MPFR where the operands reach it and against the plain
// operators always; counts the cases and keeps the first difference.
class sum_check {
public:
    void check(const hp_float& a, const hp_float& b)
    {
        for (const bool subtract : {false, true}) {
            const bool magnitudes_add = (a.backend().sign() == b.backend().sign()) != subtract;
            hp_float expected = subtract ? hp_float(a - b) : hp_float(a + b);
            if (mpfr_ops::detail::sum_fits(a, b, magnitudes_add)) {
                const hp_float exact = by_mpfr(a, b, subtract);
                record(subtract, "mpfr against the operators", exact, expected, a, b);
                hp_float fresh = hp_float(7);
                limb_sum::rounded_sum(fresh, a, b, subtract);
                record(subtract, "limb_sum", fresh, exact, a, b);
            }
            const auto op = subtract ? mpfr_ops::subtract : mpfr_ops::add;
            hp_float into_a = a, into_b = b;
            op(into_a, into_a, b);
            op(into_b, a, into_b);
            record(subtract, "in place into a", into_a, expected, a, b);
            record(subtract, "in place into b", into_b, expected, a, b);
        }
        ++cases_;
    }

    ::testing::AssertionResult all_identical() const
    {
        if (differences_ == 0)
            return ::testing::AssertionSuccess() << cases_ << " pairs";
        return ::testing::AssertionFailure() << differences_ << " differences in " << cases_
                                             << " pairs; first: " << first_;
    }

private:
    void record(bool subtract, const char* what, const hp_float& got, const hp_float& expected, const hp_float& a,
                const hp_float& b)
    {
        const ::testing::AssertionResult same = same_bits(got, expected);
        if (same)
            return;
        if (differences_++ == 0)
            first_ = std::string(subtract ? "a - b" : "a + b") + ", " + what + ", a = " +
                     bit_identity_detail::describe(a) + ", b = " + bit_identity_detail::describe(b) + ": " +
                     same.message();
    }

    std::size_t cases_ = 0;
    std::size_t differences_ = 0;
    std::string first_;
};

// Every test runs on both builds of the sum: AVX2 shifts and the baseline.
class RoundedSum : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam() && !limb_sum::avx2_sum_available())
            GTEST_SKIP() << "no AVX2 on this CPU";
        limb_sum::use_avx2_sum(GetParam());
        ASSERT_EQ(limb_sum::avx2_sum_in_use(), GetParam());
    }
    void TearDown() override { limb_sum::use_avx2_sum(true); }
};

// Exponent differences at every limb boundary and around the point where the
// smaller operand leaves the significand (4096), the guard limb (4160) and
// the bound of the alignment (4161).
const int gaps[] = {0,    1,    2,    3,    62,   63,   64,   65,   66,   127,  128,   129,  2048,
                    4030, 4031, 4032, 4033, 4094, 4095, 4096, 4097, 4098, 4099, 4159, 4160, 4161,
                    4162, 4224, 5000, 9000};

TEST_P(RoundedSum, EveryGapShapeAndSignGivesTheBitsOfMpfr)
{
    std::mt19937_64 engine(1);
    sum_check check;
    for (const int gap : gaps)
        for (const shape sa : all_shapes)
            for (const shape sb : all_shapes)
                for (int signs = 0; signs < 4; ++signs) {
                    const hp_float a = regular(engine, sa, 100, signs & 1);
                    const hp_float b = regular(engine, sb, 100 - gap, signs & 2);
                    check.check(a, b);
                    check.check(b, a);
                }
    EXPECT_TRUE(check.all_identical());
}

// Equal exponents and a gap of one with the leading limbs or bits alike: the
// difference loses whole limbs, down to a single bit, and ends exact or a tie.
TEST_P(RoundedSum, CancellationsOfLeadingBitsGiveTheBitsOfMpfr)
{
    std::mt19937_64 engine(2);
    sum_check check;
    for (int shared = 0; shared <= n; ++shared)
        for (const shape s : all_shapes)
            for (int gap = 0; gap <= 1; ++gap) {
                const hp_float a = regular(engine, s, 10, false);
                hp_float b = regular(engine, s, 10 - gap, false);
                limb* mb = b.backend().bits().limbs();
                const limb* ma = a.backend().bits().limbs();
                for (int k = n - shared; k < n; ++k)
                    mb[k] = ma[k];
                if (gap == 1) {
                    // b = a - a few units below, shifted: a - b/2 cancels all but the low bits.
                    b = a;
                    b.backend().exponent() -= 1;
                    limb* m = b.backend().bits().limbs();
                    m[0] -= engine() % 3;
                    for (int k = 0; k < n - shared; ++k)
                        m[k] ^= engine() & 7;
                    m[n - 1] |= top_bit;
                }
                check.check(a, b);
                const hp_float minus_b = -b;
                check.check(a, minus_b);
            }
    // 2^e - (2^e - one unit of the lower binade), 2^e minus the largest value below it.
    const hp_float power = regular(engine, shape::power_of_two, 0, false);
    const hp_float below = regular(engine, shape::all_ones, -1, false);
    check.check(power, below);
    check.check(below, power);
    EXPECT_TRUE(check.all_identical());
}

// The largest sums and the smallest differences that stay in range, and
// those just beyond, which mpfr_ops leaves to Boost.
TEST_P(RoundedSum, ExponentLimitsGiveTheBitsOfMpfrAndOfTheOperators)
{
    std::mt19937_64 engine(3);
    sum_check check;
    for (const shape sa : all_shapes)
        for (const shape sb : all_shapes)
            for (const int gap : {0, 1, 2, 64, 4095, 4096, 4097})
                for (int signs = 0; signs < 4; ++signs)
                    for (int below_limit = 0; below_limit <= 1; ++below_limit) {
                        const bool na = signs & 1, nb = signs & 2;
                        const int top = e_max - below_limit;
                        check.check(regular(engine, sa, top, na), regular(engine, sb, top - gap, nb));
                        const int bottom = e_min + 4095 + gap - 1 + below_limit;
                        check.check(regular(engine, sa, bottom, na), regular(engine, sb, bottom - gap, nb));
                    }
    EXPECT_TRUE(check.all_identical());
}

// Random signs, significands and gaps, mostly small, where the bits of both
// operands meet, and some far apart.
TEST_P(RoundedSum, RandomPairsGiveTheBitsOfMpfr)
{
    std::mt19937_64 engine(4);
    std::uniform_int_distribution<int> near(0, 140), far(0, 4300), shape_of(0, 8);
    sum_check check;
    for (int i = 0; i < ROUNDED_SUM_RANDOM_PAIRS; ++i) {
        const int gap = (i % 4 == 3) ? far(engine) : near(engine);
        const shape sa = (i % 8 == 0) ? all_shapes[shape_of(engine)] : shape::random;
        const shape sb = (i % 8 == 4) ? all_shapes[shape_of(engine)] : shape::random;
        hp_float a = regular(engine, sa, 0, engine() & 1);
        hp_float b = regular(engine, sb, -gap, engine() & 1);
        if (i % 16 == 1) {
            // Cancellation: b agrees with a in its top limbs.
            b = a;
            b.backend().sign() = !a.backend().sign();
            limb* m = b.backend().bits().limbs();
            for (int k = 0; k < static_cast<int>(engine() % n); ++k)
                m[k] = engine();
        }
        check.check(a, b);
    }
    EXPECT_TRUE(check.all_identical());
}

INSTANTIATE_TEST_SUITE_P(EveryPath, RoundedSum, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "avx2" : "baseline"; });

} // namespace

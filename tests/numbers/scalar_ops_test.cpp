// mpfr_ops against plain_ops, bit for bit: random operands, cancellations,
// signed zeros, infinities and NaN, results at both exponent limits and sums
// of operands far apart in magnitude, in the aliasing forms the kernels use.
#include "numbers/arithmetic_switches.hpp"
#include "numbers/mpfr_ops.hpp"
#include "numbers/plain_ops.hpp"

#include "bit_identity.hpp"
#include "thread_count.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using backend = hp_float::backend_type;
constexpr int e_max = backend::max_exponent;
constexpr int e_min = backend::min_exponent;

enum class shape { random, odd, even, power_of_two, power_of_two_plus_ulp, all_ones };
constexpr shape all_shapes[] = {shape::random, shape::odd, shape::even, shape::power_of_two,
                                shape::power_of_two_plus_ulp, shape::all_ones};

// A finite nonzero value with the given Boost exponent (value in [2^e, 2^(e+1)))
// and a significand of the given shape, written limb by limb.
hp_float regular(std::mt19937_64& engine, bool negative, int exponent, shape s = shape::random)
{
    EXPECT_TRUE(exponent >= e_min && exponent <= e_max) << exponent;
    hp_float x;
    backend& b = x.backend();
    auto* limbs = b.bits().limbs();
    const bool random_bits = s == shape::random || s == shape::odd || s == shape::even;
    for (int k = 0; k < 64; ++k)
        limbs[k] = random_bits ? engine() : s == shape::all_ones ? ~0ull : 0ull;
    limbs[63] |= 1ull << 63;
    if (s == shape::odd || s == shape::power_of_two_plus_ulp)
        limbs[0] |= 1u;
    if (s == shape::even)
        limbs[0] = (limbs[0] & ~1ull) | 2u; // even, and not a power of two
    b.bits().resize(64, 64);
    b.exponent() = static_cast<backend::exponent_type>(exponent);
    b.sign() = negative;
    return x;
}

hp_float random_regular(std::mt19937_64& engine, int low, int high)
{
    std::uniform_int_distribution<int> exponent(low, high);
    return regular(engine, engine() & 1, exponent(engine));
}

// A NaN with the sign bit set, which Boost makes for (-2) * NaN.
hp_float negative_nan()
{
    const hp_float nan = std::numeric_limits<hp_float>::quiet_NaN();
    return hp_float(-2) * nan;
}

using binary = void (*)(hp_float&, const hp_float&, const hp_float&);
using ternary = void (*)(hp_float&, const hp_float&, const hp_float&, const hp_float&);

template <binary op>
void on_a_and_b(hp_float& r, const hp_float& a, const hp_float& b, const hp_float&)
{
    op(r, a, b);
}

using unary = void (*)(hp_float&, const hp_float&);

template <unary op>
void on_a(hp_float& r, const hp_float& a, const hp_float&, const hp_float&)
{
    op(r, a);
}

// c + a * b: the accumulator starts as c.
template <binary op>
void accumulating_into_c(hp_float& r, const hp_float& a, const hp_float& b, const hp_float& c)
{
    r = c;
    op(r, a, b);
}

struct operation {
    const char* name;
    ternary plain;
    ternary fast;
    bool result_may_be_first_operand; // also checked as r = op(r, ...), the kernels' form
};

const operation operations[] = {
    {"a * b", on_a_and_b<plain_ops::multiply>, on_a_and_b<mpfr_ops::multiply>, true},
    {"a / b", on_a_and_b<plain_ops::divide>, on_a_and_b<mpfr_ops::divide>, true},
    {"a + b", on_a_and_b<plain_ops::add>, on_a_and_b<mpfr_ops::add>, true},
    {"a - b", on_a_and_b<plain_ops::subtract>, on_a_and_b<mpfr_ops::subtract>, true},
    {"sqrt(a)", on_a<plain_ops::square_root>, on_a<mpfr_ops::square_root>, true},
    {"c + a * b", accumulating_into_c<plain_ops::multiply_add>, accumulating_into_c<mpfr_ops::multiply_add>, false},
    {"a - b * c", plain_ops::multiply_subtract, mpfr_ops::multiply_subtract, true},
};

// Counts the operations whose two implementations differ on (a, b, c) and
// keeps a description of the first difference.
class bit_comparison {
public:
    void check(const hp_float& a, const hp_float& b, const hp_float& c)
    {
        for (const operation& op : operations) {
            // Result objects holding unrelated values, a full significand and
            // a zero's single limb, so that no implementation can lean on
            // what the destination held.
            for (const hp_float& stale : {hp_float(-12345.678), hp_float(0)}) {
                hp_float plain = stale;
                hp_float fast = stale;
                op.plain(plain, a, b, c);
                op.fast(fast, a, b, c);
                record(op.name, "", plain, fast, a, b, c);
            }
            if (op.result_may_be_first_operand) {
                hp_float plain_in_place = a;
                hp_float fast_in_place = a;
                op.plain(plain_in_place, plain_in_place, b, c);
                op.fast(fast_in_place, fast_in_place, b, c);
                record(op.name, " in place", plain_in_place, fast_in_place, a, b, c);
            }
        }
        ++cases_;
    }

    ::testing::AssertionResult all_identical() const
    {
        if (differences_ == 0)
            return ::testing::AssertionSuccess() << cases_ << " cases";
        return ::testing::AssertionFailure()
               << differences_ << " differences in " << cases_ << " cases; first: " << first_;
    }

private:
    void record(const char* name, const char* form, const hp_float& plain, const hp_float& fast,
                const hp_float& a, const hp_float& b, const hp_float& c)
    {
        const ::testing::AssertionResult same = same_bits(fast, plain);
        if (same)
            return;
        if (differences_++ == 0)
            first_ = std::string(name) + form + " with a = " + bit_identity_detail::describe(a) +
                     ", b = " + bit_identity_detail::describe(b) + ", c = " + bit_identity_detail::describe(c) +
                     ": mpfr " + same.message();
    }

    std::size_t cases_ = 0;
    std::size_t differences_ = 0;
    std::string first_;
};

TEST(MpfrView, ReadsTheSameValueAndExponent)
{
    std::mt19937_64 engine(1);
    for (const double d : {1.0, -0.75, 3.0, 0x1.8p-1000, -0x1.fffffffffffffp+1023, 0x1p-1074}) {
        const hp_float x = d;
        mpfr_t v;
        mpfr_ops::detail::view(v, x);
        EXPECT_EQ(mpfr_cmp_d(v, d), 0) << d;
        EXPECT_EQ(mpfr_get_exp(v), x.backend().exponent() + 1) << d;
    }
    // The extremes of hp_float lie beyond double; their exponents map to
    // MPFR's -16381 and 16384.
    for (const int e : {e_min, e_max}) {
        const hp_float x = regular(engine, false, e, shape::power_of_two);
        mpfr_t v;
        mpfr_ops::detail::view(v, x);
        EXPECT_EQ(mpfr_get_exp(v), e + 1);
        EXPECT_EQ(mpfr_cmp_ui_2exp(v, 1, e), 0);
    }
}

TEST(MpfrOps, RandomOperandsGiveIdenticalBits)
{
    std::mt19937_64 engine(2);
    bit_comparison comparison;
    // Close exponents make sums round and cancel partly; wide ones exercise
    // every alignment of the operands.
    for (int i = 0; i < 1500; ++i)
        comparison.check(random_regular(engine, -70, 70), random_regular(engine, -70, 70),
                         random_regular(engine, -70, 70));
    for (int i = 0; i < 1500; ++i)
        comparison.check(random_regular(engine, -5000, 5000), random_regular(engine, -5000, 5000),
                         random_regular(engine, -5000, 5000));
    EXPECT_TRUE(comparison.all_identical());
}

TEST(MpfrOps, CancellationsGiveIdenticalBits)
{
    std::mt19937_64 engine(3);
    bit_comparison comparison;
    for (int i = 0; i < 300; ++i) {
        const hp_float a = random_regular(engine, -70, 70);
        hp_float next = a;
        next.backend().bits().limbs()[0] ^= 1u; // one unit in the last place away
        hp_float tail = a;                      // agrees with a in the leading limbs only
        for (int k = 0; k < static_cast<int>(engine() % 64); ++k)
            tail.backend().bits().limbs()[k] = engine();
        const hp_float minus_a = -a;
        const hp_float one = 1;
        comparison.check(a, a, a);
        comparison.check(a, minus_a, a);
        comparison.check(a, next, one);
        comparison.check(next, a, one);
        comparison.check(a, tail, one);
        // a - b * c and c + a * b where the rounded product cancels exactly.
        const hp_float b = random_regular(engine, -30, 30);
        const hp_float c = random_regular(engine, -30, 30);
        const hp_float product = b * c;
        const hp_float minus_product = -product;
        comparison.check(product, b, c);
        comparison.check(b, c, minus_product);
    }
    EXPECT_TRUE(comparison.all_identical());
}

// Roots of exact squares, of their neighbours one unit in the last place away
// (whose roots lie closest to a rounding boundary), of powers of two with odd
// and even exponents, and of numbers at both exponent limits.
TEST(MpfrOps, SquareRootsNearExactSquaresGiveIdenticalBits)
{
    std::mt19937_64 engine(8);
    bit_comparison comparison;
    const hp_float one = 1;
    for (int i = 0; i < 200; ++i) {
        // A root of up to 2048 bits has an exact square.
        hp_float root = regular(engine, false, static_cast<int>(engine() % 400) - 200);
        auto* limbs = root.backend().bits().limbs();
        for (int k = 0; k < 32 + static_cast<int>(engine() % 2); ++k)
            limbs[k] = 0;
        const hp_float square = root * root;
        hp_float above = square;
        hp_float below = square;
        above.backend().bits().limbs()[0] += 1;
        below.backend().bits().limbs()[0] -= 1;
        comparison.check(square, one, one);
        comparison.check(above, one, one);
        comparison.check(below, one, one);
    }
    for (const int e : {-3, -2, -1, 0, 1, 2, 3, e_min, e_min + 1, e_max - 1, e_max})
        for (const shape s : all_shapes)
            comparison.check(regular(engine, false, e, s), one, one);
    EXPECT_TRUE(comparison.all_identical());
}

// hp_float evaluates a - b * c as -((b * c) - a): an exact cancellation is -0,
// where a - t with the product t stored first would be +0.
TEST(MpfrOps, ExactCancellationInMultiplySubtractIsNegativeZeroLikeTheOperators)
{
    const double cases[][3] = {{15, 3, 5}, {0, 3, 0}, {-6, -2, 3}};
    for (const auto& abc : cases) {
        const hp_float a = abc[0];
        const hp_float b = abc[1];
        const hp_float c = abc[2];
        const hp_float operators = a - b * c;
        hp_float plain;
        hp_float fast;
        plain_ops::multiply_subtract(plain, a, b, c);
        mpfr_ops::multiply_subtract(fast, a, b, c);
        EXPECT_TRUE(operators == 0 && operators.backend().sign()) << abc[0];
        EXPECT_TRUE(same_bits(plain, operators)) << abc[0];
        EXPECT_TRUE(same_bits(fast, operators)) << abc[0];
    }
}

TEST(MpfrOps, SignedZerosInfinitiesAndNanGiveIdenticalBits)
{
    std::mt19937_64 engine(4);
    const hp_float inf = std::numeric_limits<hp_float>::infinity();
    const std::vector<hp_float> values = {
        hp_float(0),  -hp_float(0), inf, -inf, std::numeric_limits<hp_float>::quiet_NaN(), negative_nan(),
        hp_float(1),  hp_float(-1), random_regular(engine, -5, 5), regular(engine, true, e_max),
        regular(engine, false, e_min)};
    bit_comparison comparison;
    for (const hp_float& a : values)
        for (const hp_float& b : values)
            for (const hp_float& c : values)
                comparison.check(a, b, c);
    EXPECT_TRUE(comparison.all_identical());
}

// Results that overflow, underflow or land just inside the exponent range,
// with significands whose products, quotients and sums do and do not carry
// into the next binade.
TEST(MpfrOps, ResultsAtTheExponentLimitsGiveIdenticalBits)
{
    std::mt19937_64 engine(5);
    bit_comparison comparison;
    const hp_float one = 1;
    for (int offset = -3; offset <= 3; ++offset)
        for (const shape sa : all_shapes)
            for (const shape sb : all_shapes)
                for (int repeat = 0; repeat < 2; ++repeat) {
                    const bool na = engine() & 1;
                    const bool nb = engine() & 1;
                    const int split = static_cast<int>(engine() % 16000) + 4;
                    // Products a * b and a - b * c with exponents summing near either limit.
                    const hp_float big_a = regular(engine, na, split, sa);
                    const hp_float big_b = regular(engine, nb, e_max - split + offset, sb);
                    const hp_float small_a = regular(engine, na, -split, sa);
                    const hp_float small_b = regular(engine, nb, e_min + split + offset, sb);
                    comparison.check(big_a, big_b, one);
                    comparison.check(small_a, small_b, one);
                    comparison.check(one, big_a, big_b);
                    comparison.check(one, small_a, small_b);
                    // Quotients a / b with exponent differences near either limit.
                    const hp_float high = regular(engine, na, e_max - split + offset, sa);
                    const hp_float low = regular(engine, nb, -split, sb);
                    comparison.check(high, low, one);
                    comparison.check(low, high, one);
                    // Sums near the top, and differences that cancel near the bottom.
                    const hp_float top_a = regular(engine, na, e_max - static_cast<int>(engine() % 3), sa);
                    const hp_float top_b = regular(engine, nb, e_max - static_cast<int>(engine() % 3), sb);
                    comparison.check(top_a, top_b, top_a);
                    hp_float bottom_a = regular(engine, na, e_min + 3 + offset, sa);
                    hp_float bottom_b = bottom_a;
                    for (int k = 0; k < static_cast<int>(engine() % 64); ++k)
                        bottom_b.backend().bits().limbs()[k] = engine();
                    comparison.check(bottom_a, bottom_b, one);
                    const hp_float minus_bottom_b = -bottom_b;
                    comparison.check(bottom_a, minus_bottom_b, one);
                }
    // The largest finite value plus half a unit in its last place rounds up
    // (ties to even, the significand is odd) and overflows.
    const hp_float largest = regular(engine, false, e_max, shape::all_ones);
    const hp_float half_ulp = regular(engine, false, e_max - 4096, shape::power_of_two);
    comparison.check(largest, half_ulp, largest);
    const hp_float minus_half_ulp = -half_ulp;
    comparison.check(largest, minus_half_ulp, largest);
    EXPECT_TRUE(comparison.all_identical());
}

// From a gap of 4097 binades on, Boost no longer forms the exact sum but takes
// shortcuts: the smaller operand is then below half a unit in the last place
// of the larger one, and a power of two has a closer neighbour below.
TEST(MpfrOps, SumsOfOperandsFarApartGiveIdenticalBits)
{
    std::mt19937_64 engine(6);
    bit_comparison comparison;
    const hp_float one = 1;
    for (const int gap : {4094, 4095, 4096, 4097, 4098, 4099, 4200, 9000, 20000})
        for (const shape sa : all_shapes)
            for (const shape sb : all_shapes)
                for (int repeat = 0; repeat < 3; ++repeat) {
                    const int e = static_cast<int>(engine() % 2000) - 1000 + (gap > 9000 ? 6000 : 0);
                    const hp_float large = regular(engine, engine() & 1, e, sa);
                    const hp_float small = regular(engine, engine() & 1, e - gap, sb);
                    comparison.check(large, small, one);
                    comparison.check(small, large, one);
                    comparison.check(large, small, small);
                    comparison.check(small, one, large);
                }
    EXPECT_TRUE(comparison.all_identical());
}

// MPFR keeps its flags and exponent range per thread only when built with
// thread-local storage; the kernels call it from every thread of a team.
TEST(MpfrOps, ConcurrentCallsGiveTheSequentialBits)
{
    ASSERT_TRUE(mpfr_buildopt_tls_p()) << "this MPFR is not thread-safe";
    std::mt19937_64 engine(7);
    const int n = 400;
    std::vector<hp_float> a(n), b(n), c(n), expected(n), fast(n);
    for (int i = 0; i < n; ++i) {
        a[i] = random_regular(engine, -70, 70);
        b[i] = random_regular(engine, -70, 70);
        c[i] = random_regular(engine, -70, 70);
        expected[i] = c[i];
        plain_ops::multiply_add(expected[i], a[i], b[i]);
        plain_ops::multiply_subtract(expected[i], expected[i], a[i], b[i]);
    }
    const thread_count threads(3);
#pragma omp parallel for schedule(static, 1)
    for (int i = 0; i < n; ++i) {
        fast[i] = c[i];
        mpfr_ops::multiply_add(fast[i], a[i], b[i]);
        mpfr_ops::multiply_subtract(fast[i], fast[i], a[i], b[i]);
    }
    EXPECT_TRUE(same_bits(fast, expected));
}

} // namespace

// hp_float behaviours the kernels and the decomposition rely on.
#include "bit_identity.hpp"
#include "numbers.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

namespace {

// Pins down the hp_float semantics that numerical code can depend on: values start at +0, zeros
// keep their sign, division by zero and the square root of a negative return special values
// instead of throwing, and NaN fails the comparisons tested. It also checks that doubles convert
// exactly, which decides what a comparison with a double tolerance means. Expected values are
// built from doubles and exact powers of two, and the sign bit is read directly where == cannot
// see it.
const double inf_d = std::numeric_limits<double>::infinity();
const double nan_d = std::numeric_limits<double>::quiet_NaN();

// Scaling by ldexp is exact and reaches exponents such as -4000, where a double would already have
// underflowed to zero.
hp_float power_of_two(int e) { return ldexp(hp_float(1), e); }

// Reads the stored sign bit, because -0 < 0 is false and no ordinary comparison tells the two
// zeros apart.
bool negative(const hp_float& v) { return v.backend().sign(); }

// The kernels' vectors and matrices are vectors of these, grown by resize.
TEST(HpFloat, DefaultAndResizedValuesArePositiveZero)
{
    std::vector<hp_float> v;
    v.resize(3);
    std::vector<std::vector<hp_float>> m(2, std::vector<hp_float>(2));
    for (const hp_float& cell : {hp_float{}, v[0], v[2], m[1][1]}) {
        EXPECT_TRUE(cell == 0);
        EXPECT_FALSE(negative(cell));
    }
}

TEST(HpFloat, NegatedZeroIsNegativeAndStillEqualsZero)
{
    // Negation flips the sign bit; subtracting from zero would not do, as 0 - 0 is +0.
    const hp_float minus_zero = -hp_float(0);
    EXPECT_TRUE(negative(minus_zero));
    EXPECT_TRUE(minus_zero == 0);
    EXPECT_FALSE(negative(hp_float(-minus_zero)));
    EXPECT_TRUE(same_bits(minus_zero, hp_float(-0.0)));
}

struct division_case {
    const char* name;
    double dividend;
    double divisor;
    double expected; // compared bit for bit after exact conversion; NaN checked by isnan
};

// Shown by name, not as raw bytes, in test listings.
void PrintTo(const division_case& c, std::ostream* out) { *out << c.name; }

class HpFloatDivision : public ::testing::TestWithParam<division_case> {};

TEST_P(HpFloatDivision, ByZeroGivesSignedInfinityOrNaNWithoutThrowing)
{
    const division_case& c = GetParam();
    hp_float q;
    EXPECT_NO_THROW(q = hp_float(c.dividend) / hp_float(c.divisor));
    // Only NaN differs from itself, so this picks out the cases that expect NaN; they are checked
    // by kind, not by bits.
    if (c.expected != c.expected)
        EXPECT_TRUE(boost::multiprecision::isnan(q));
    else
        EXPECT_TRUE(same_bits(q, hp_float(c.expected)));
}

// The quotient's sign combines both operand signs, that of a zero included: -1 / -0 is +inf and 1
// / -inf is -0.
INSTANTIATE_TEST_SUITE_P(Cases, HpFloatDivision,
                         ::testing::Values(division_case{"OneByPlusZero", 1, 0.0, inf_d},
                                           division_case{"MinusOneByPlusZero", -1, 0.0, -inf_d},
                                           division_case{"OneByMinusZero", 1, -0.0, -inf_d},
                                           division_case{"MinusOneByMinusZero", -1, -0.0, inf_d},
                                           division_case{"ZeroByZero", 0.0, 0.0, nan_d},
                                           division_case{"MinusZeroByZero", -0.0, 0.0, nan_d},
                                           division_case{"OneByInfinity", 1, inf_d, 0.0},
                                           division_case{"OneByMinusInfinity", 1, -inf_d, -0.0}),
                         [](const auto& info) { return info.param.name; });

TEST(HpFloat, EveryComparisonWithNaNIsFalse)
{
    // Three origins of NaN: converted from a double, computed as 0 / 0, and negated.
    for (const hp_float& v : {hp_float(nan_d), hp_float(hp_float(0) / hp_float(0)), hp_float(-hp_float(nan_d))}) {
        EXPECT_FALSE(v <= 1e-9);
        // Every value except NaN is <= +inf, so a false result here can only come from the NaN
        // rule.
        EXPECT_FALSE(v <= inf_d);
        EXPECT_FALSE(v == 0);
        EXPECT_FALSE(v == 1);
    }
}

TEST(HpFloat, SqrtOfNegativeValueIsNaNAndSetsEdom)
{
    for (double d : {-1.0, -1e-300, -inf_d}) {
        // Cleared on each pass, since a successful call need not reset errno and an EDOM left by
        // the previous value would satisfy the check below.
        errno = 0;
        hp_float r;
        EXPECT_NO_THROW(r = sqrt(hp_float(d)));
        EXPECT_TRUE(boost::multiprecision::isnan(r)) << d;
        EXPECT_EQ(errno, EDOM) << d;
    }
}

TEST(HpFloat, ConversionFromDoubleKeepsItsExactBinaryValue)
{
    // 0.1 is 3602879701896397 / 2^55 as a double, not the decimal one tenth.
    const hp_float tenth = 0.1;
    const std::uint64_t significand = 3602879701896397u;
    EXPECT_TRUE(tenth * power_of_two(55) == hp_float(significand));
    // The string is rounded from decimal at hp_float's own precision, so it lies much closer to
    // one tenth than the converted double does.
    EXPECT_FALSE(tenth == hp_float("0.1"));

    EXPECT_TRUE(hp_float(std::numeric_limits<double>::denorm_min()) == power_of_two(-1074));
    const std::uint64_t max_significand = (std::uint64_t{1} << 53) - 1;
    // The largest double is (2^53 - 1) * 2^971; both factors are exact in hp_float, and so is
    // their product.
    EXPECT_TRUE(hp_float(std::numeric_limits<double>::max()) == hp_float(max_significand) * power_of_two(971));
}

TEST(HpFloat, ConversionFromDoubleKeepsSpecialValues)
{
    const hp_float minus_zero = -0.0;
    EXPECT_TRUE(minus_zero == 0);
    EXPECT_TRUE(negative(minus_zero));
    EXPECT_FALSE(negative(hp_float(0.0)));

    const hp_float plus_inf = inf_d;
    const hp_float minus_inf = -inf_d;
    EXPECT_TRUE(boost::multiprecision::isinf(plus_inf) && !negative(plus_inf));
    EXPECT_TRUE(boost::multiprecision::isinf(minus_inf) && negative(minus_inf));
    EXPECT_TRUE(boost::multiprecision::isnan(hp_float(nan_d)));
}

// The convergence test x <= 1e-9 compares against the double nearest 10^-9,
// 1.0000000000000000622...e-9, which lies above the decimal value.
TEST(HpFloat, ToleranceComparisonUsesExactBinaryValueOfTheDouble)
{
    const hp_float as_double = 1e-9;
    const hp_float as_decimal = hp_float(1) / hp_float(1000000000);
    ASSERT_TRUE(as_decimal < as_double);
    // The midpoint lies above decimal 10^-9 but below the double, so it passes the tolerance only
    // if the double's binary value is used.
    const hp_float between = (as_decimal + as_double) / 2;
    // Near 10^-9, about 2^-30, hp_float still resolves steps of 2^-4125, so adding 2^-4000 is not
    // rounded away. Narrowing the value to double before comparing would lose it and wrongly
    // accept just_above.
    const hp_float just_above = as_double + power_of_two(-4000);

    EXPECT_TRUE(as_decimal <= 1e-9);
    EXPECT_TRUE(between <= 1e-9);
    EXPECT_TRUE(as_double <= 1e-9);
    EXPECT_FALSE(just_above <= 1e-9);
}

} // namespace

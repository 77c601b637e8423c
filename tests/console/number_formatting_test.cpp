// number_text: correctly rounded significant digits; 1234 of them read every
// 4096-bit value back exactly, and 1233 do not. upper_bound_text: never below
// the value at any count of digits.
#include "number_formatting.hpp"
#include "numbers/mpfr_bridge.hpp"

#include "test_matrices.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Whether text, read with MPFR alone at 4096 bits (not through the program's
// reader), is x: compared with MPFR's view of x's own limbs.
::testing::AssertionResult reads_back_as(const std::string& text, const hp_float& x)
{
    mpfr_t read, original;
    mpfr_init2(read, 4096);
    const bool parsed = mpfr_set_str(read, text.c_str(), 10, MPFR_RNDN) == 0;
    mpfr_bridge::view(original, x);
    const bool equal = parsed && mpfr_equal_p(read, original);
    mpfr_clear(read);
    if (equal)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << text.substr(0, 60) << "... does not read back";
}

TEST(NumberFormattingTest, WritesScientificNotationOfTheRequestedDigits)
{
    const struct {
        hp_float x;
        int digits;
        const char* text;
    } cases[] = {
        {hp_float(1234.5678), 5, "1.2346e+03"},
        {hp_float(-0.125), 2, "-1.2e-01"},  // a decimal tie: to even, not up
        {hp_float(9.96), 2, "1.0e+01"},
        {hp_float(7), 1, "7e+00"},
        {hp_float(0), 4, "0.000e+00"},
        {-hp_float(0), 1, "-0e+00"},
        {power_of_two(-16382), 3, "3.36e-4932"},
        {hp_float(inf_d), 5, "inf"},
        {hp_float(-inf_d), 5, "-inf"},
        {hp_float(nan_d), 5, "nan"},
        {hp_float(0.52381), dialogue_digits, "0.52381"},
        {hp_float(-0.000004), dialogue_digits, "-0.00000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(number_text(c.x, c.digits), c.text);
}

TEST(NumberFormattingTest, ExactDigitsReadEveryValueBack)
{
    hp_vector values = random_vector(40, 11);
    values.push_back(power_of_two(-16382));
    values.push_back(ldexp(hp_float(1) - power_of_two(-4096), 16384));  // the largest value
    values.push_back(hp_float(1) + power_of_two(-4095));
    for (auto& x : random_vector(10, 12))
        values.push_back(ldexp(x, 16000));
    for (const hp_float& x : values) {
        const std::string text = number_text(x, exact_digits);
        EXPECT_TRUE(reads_back_as(text, x));
    }
}

TEST(NumberFormattingTest, OneDigitFewerThanExactMergesNeighbours)
{
    // In [1, 2) neighbours lie 2^-4095 apart, less than 1233 digits resolve.
    const hp_float one = 1;
    const hp_float successor = one + power_of_two(-4095);
    EXPECT_EQ(number_text(one, exact_digits - 1), number_text(successor, exact_digits - 1));
    EXPECT_NE(number_text(one, exact_digits), number_text(successor, exact_digits));
}

// Whether the decimal text is at least x: read rounding down, a text above x
// still reads as x or more, and one below reads below x.
bool at_least(const std::string& text, const hp_float& x)
{
    mpfr_t read, original;
    mpfr_init2(read, 4096);
    const bool parsed = mpfr_set_str(read, text.c_str(), 10, MPFR_RNDD) == 0;
    mpfr_bridge::view(original, x);
    const bool above = parsed && mpfr_greaterequal_p(read, original);
    mpfr_clear(read);
    return above;
}

TEST(NumberFormattingTest, UpperBoundsAreNeverBelowTheValueAtAnyDigits)
{
    // Bounds as small as the decomposition's, values whose digits at a short
    // count round down to nearest, and values exact in few digits.
    hp_vector values;
    for (const hp_float& x : random_vector(20, 21))
        values.push_back(ldexp(abs(x), -4090));
    values.push_back(hp_float(1) + power_of_two(-4095));  // 1.000...0001: nearest gives 1
    values.push_back(hp_float("5.4256e-1231"));
    values.push_back(hp_float("1.1548e-1231"));
    values.push_back(power_of_two(-16382));
    for (const hp_float& x : values)
        for (int digits = 1; digits <= 40; ++digits) {
            const std::string text = upper_bound_text(x, digits);
            EXPECT_TRUE(at_least(text, x)) << text << " at " << digits << " digits";
            EXPECT_EQ(text.find('e'), digits == 1 ? 1u : static_cast<std::size_t>(digits + 1)) << text;
        }
    EXPECT_EQ(upper_bound_text(hp_float("5.4256e-1231"), 1), "6e-1231");
    EXPECT_EQ(upper_bound_text(hp_float(1) + power_of_two(-4095), 3), "1.01e+00");
    // Exact in few digits: not pushed up.
    EXPECT_EQ(upper_bound_text(hp_float(0.5), 3), "5.00e-01");
    EXPECT_EQ(upper_bound_text(hp_float(0), 2), "0.0e+00");
    EXPECT_EQ(upper_bound_text(hp_float(inf_d), 2), "inf");
}

TEST(NumberFormattingTest, UpperBoundAtExactDigitsReadsBackAndStaysAbove)
{
    for (const hp_float& x : random_vector(30, 23)) {
        const hp_float bound = ldexp(x, -4000);
        const std::string text = upper_bound_text(bound, exact_digits);
        EXPECT_TRUE(reads_back_as(text, bound));
        EXPECT_TRUE(at_least(text, bound)) << text.substr(0, 40);
    }
}

} // namespace

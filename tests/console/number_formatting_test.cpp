// number_text: correctly rounded significant digits; 1234 of them read every
// 4096-bit value back exactly, and 1233 do not.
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

} // namespace

// print_matrix: the text of a matrix, byte for byte, for finite values of any
// magnitude, signed zeros, infinities and NaN.
#include "console.hpp"

#include <gtest/gtest.h>

#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

namespace {

// Points std::cout at a string stream for the length of each test, so that the comparisons see
// exactly the bytes print_matrix wrote. Some tests set flags and precision on std::cout
// themselves, so both are put back along with the buffer and no test inherits another's format.
class PrintMatrixTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_buffer_ = std::cout.rdbuf(captured_.rdbuf());
        saved_flags_ = std::cout.flags();
        saved_precision_ = std::cout.precision();
    }

    void TearDown() override
    {
        // Must happen before captured_ is destroyed, or std::cout would keep a pointer to a dead
        // buffer.
        std::cout.rdbuf(saved_buffer_);
        std::cout.flags(saved_flags_);
        std::cout.precision(saved_precision_);
    }

    std::string printed(const hp_matrix& m)
    {
        // Drops the text of earlier calls, so each call in a test returns only its own output.
        captured_.str("");
        print_matrix(m);
        return captured_.str();
    }

    std::ostringstream captured_;

private:
    std::streambuf* saved_buffer_ = nullptr;
    std::ios_base::fmtflags saved_flags_{};
    std::streamsize saved_precision_ = 0;
};

// Decimal digits of 2^exponent, by repeated doubling of a digit string.
std::string decimal_power_of_two(int exponent)
{
    // With the lowest digit first, the carry runs forward and a new top digit is a cheap append:
    // 16 is held as "61" and doubles to "23", that is 32.
    std::string digits = "1";  // least significant digit first
    for (int k = 0; k < exponent; ++k) {
        int carry = 0;
        for (char& d : digits) {
            const int doubled = (d - '0') * 2 + carry;
            d = static_cast<char>('0' + doubled % 10);
            carry = doubled / 10;
        }
        // The carry out of a digit is at most 1, since 9 * 2 + 1 = 19, so one '1' is enough: "5"
        // becomes "01", that is 10.
        if (carry != 0) digits.push_back('1');
    }
    return {digits.rbegin(), digits.rend()};
}

hp_float power(hp_float base, int exponent)
{
    hp_float result = 1;
    // 10^400 is 5^400 * 2^400 and needs about 929 significant bits; a power of two needs one.
    for (int k = 0; k < exponent; ++k) result *= base;  // exact: far below 4096 bits
    return result;
}

struct element_case {
    const char* name;
    hp_float value;
    // Expected element alone; the loop over the cases appends the blank and the line ends.
    std::string text;
};

TEST_F(PrintMatrixTest, WritesEachElementInFixedPointWithFiveDecimals)
{
    // With hp_float operands one / 3 is a true quotient and one / zero an infinity; int literals
    // would give 0 and undefined behaviour.
    const hp_float zero = 0;
    const hp_float one = 1;
    const hp_float nan = std::numeric_limits<hp_float>::quiet_NaN();
    const hp_float ten_to_400 = power(10, 400);
    const std::string zeros_400(400, '0');

    // The ties are exact in binary: 0.015625 is 1/64, halfway between 0.01562 and 0.01563, and the
    // even last digit wins. Likewise 3/64 = 0.046875 goes up to 0.04688.
    const element_case cases[] = {
        {"zero", zero, "0.00000"},
        {"one", one, "1.00000"},
        {"fraction", 0.52381, "0.52381"},
        {"integer", 12, "12.00000"},
        {"negative", -7.25, "-7.25000"},
        {"rounds down", one / 3, "0.33333"},
        {"rounds up", hp_float(2) / 3, "0.66667"},
        {"carries into the integer part", 0.999996, "1.00000"},
        {"carries into a new digit", 9.999996, "10.00000"},
        {"negative carry", -0.999996, "-1.00000"},
        {"exact tie to even, down", 0.015625, "0.01562"},
        {"exact tie to even, up", 0.046875, "0.04688"},
        {"negative zero", -zero, "-0.00000"},
        {"negative zero from a double", -0.0, "-0.00000"},
        {"small positive rounds to zero", 0.000004, "0.00000"},
        {"small negative rounds to negative zero", -0.000004, "-0.00000"},
        {"smallest negative normal", -std::numeric_limits<hp_float>::min(), "-0.00000"},
        {"positive infinity", one / zero, "inf"},
        {"negative infinity", -one / zero, "-inf"},
        {"division by negative zero", one / -zero, "-inf"},
        {"quiet NaN", nan, "nan"},
        {"NaN with the sign bit", -nan, "nan"},
        {"zero over zero", zero / zero, "nan"},
        {"infinity minus infinity", one / zero - one / zero, "nan"},
        {"square root of a negative", sqrt(hp_float(-1)), "nan"},
        {"beyond double range with a fraction", ten_to_400 + 0.25, "1" + zeros_400 + ".25000"},
        {"negative beyond double range", -(ten_to_400 + 0.125), "-1" + zeros_400 + ".12500"},
        {"two to the 10000", power(2, 10000), decimal_power_of_two(10000) + ".00000"},
    };
    for (const element_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A matrix of one row with one element: the blank follows the element, the first line end
        // closes the row and the second the matrix.
        EXPECT_EQ(printed({{c.value}}), c.text + " \n\n");
    }
}

TEST_F(PrintMatrixTest, WritesOneLinePerRowThenAnEmptyLine)
{
    EXPECT_EQ(printed({{1, 0.5, -2}, {0.25, 3, 1e-9}}),
              "1.00000 0.50000 -2.00000 \n0.25000 3.00000 0.00000 \n\n");
    // A row without elements still yields its line end, and rows may differ in length.
    EXPECT_EQ(printed({{1, 2}, {}, {0.5}}), "1.00000 2.00000 \n\n0.50000 \n\n");
}

TEST_F(PrintMatrixTest, EmptyMatrixIsOneLineEndAndLeavesStreamFormatAlone)
{
    std::cout << std::scientific << std::setprecision(9);
    EXPECT_EQ(printed({}), "\n");
    // The mask leaves only the notation bits, so other flags cannot affect the comparison.
    EXPECT_EQ(std::cout.flags() & std::ios_base::floatfield, std::ios_base::scientific);
    EXPECT_EQ(std::cout.precision(), 9);
}

TEST_F(PrintMatrixTest, SetsFixedFormatWhateverTheStreamHeldBefore)
{
    // If this format leaked through, 1.5 would print as 1.50e+00.
    std::cout << std::scientific << std::setprecision(2);
    EXPECT_EQ(printed({{1.5}}), "1.50000 \n\n");
}

}  // namespace

// parse_number: entries rounded once, straight from their digits, to 4096 bits;
// NaN, infinity, values beyond the exponent range and non-numbers refused.
#include "number_parsing.hpp"

#include "bit_identity.hpp"
#include "test_matrices.hpp"

#include <boost/multiprecision/cpp_int.hpp>
#include <gtest/gtest.h>

#include <string>

namespace {

using boost::multiprecision::cpp_int;

// 2^-k written out exactly in decimal: 5^k / 10^k, all k digits after the point.
std::string exact_decimal_of_power_of_two(int k)
{
    // Since 1/2^k = 5^k / 10^k, the digits of 5^k padded on the left to k places are the exact
    // fraction: k = 4 gives 625, returned as "0625" for 0.0625. The caller puts "1." or the like
    // in front. k must be at least 1; at 0 the single digit "1" is longer than k and the unsigned
    // subtraction wraps around.
    std::string digits = cpp_int(boost::multiprecision::pow(cpp_int(5), k)).str();
    return std::string(static_cast<std::size_t>(k) - digits.size(), '0') + digits;
}

// For tokens that must be accepted. The expectation does not stop the test, so after a refusal the
// caller still compares whatever parse_number left in x. The message is cut to 60 characters
// because the tie tokens run to thousands of digits.
hp_float parsed(const std::string& token)
{
    hp_float x;
    EXPECT_EQ(parse_number(token, x), number_parse_result::ok) << token.substr(0, 60);
    return x;
}

TEST(NumberParsingTest, RoundsOnceFromTheDigitsNotThroughADouble)
{
    // A double would hold 0.1 with 53 bits; the correctly rounded 4096-bit
    // value differs from it far below double precision.
    const hp_float tenth = parsed("0.1");
    EXPECT_FALSE(same_bits(tenth, hp_float(0.1)));
    // The error of tenth is at most 2^-4100; ten times that, plus the rounding of the product,
    // stays well inside 2^-4094.
    EXPECT_TRUE(same_bits(hp_float(tenth * 10), hp_float(1)) ||
                abs(hp_float(tenth * 10 - 1)) <= power_of_two(-4094));
    EXPECT_TRUE(same_bits(hp_float(1) / 10, tenth));  // Boost divides correctly rounded
}

TEST(NumberParsingTest, ReadsDecimalAndHexadecimalNotations)
{
    // The exponent after p is a decimal power of two and may be absent: 0x1.8p-3 is 1.5 / 8 =
    // 0.1875, and 0x10 is 16. 1E-2 is compared with a 4096-bit quotient because no double holds
    // 0.01 exactly. The last two rows are the outermost powers of two accepted; their neighbours
    // 0x1p16384 and 0x1p-16383 are refused further down.
    const struct {
        const char* token;
        hp_float value;
    } cases[] = {
        {"3", hp_float(3)},
        {"-2.5", hp_float(-2.5)},
        {"+.5", hp_float(0.5)},
        {"5.", hp_float(5)},
        {"1e3", hp_float(1000)},
        {"1E-2", hp_float(1) / 100},
        {"0x1.8p-3", hp_float(0.1875)},
        {"-0X10", hp_float(-16)},
        {"0xAp+1", hp_float(20)},
        {"0x1p16383", power_of_two(16383)},
        {"0x1p-16382", power_of_two(-16382)},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(same_bits(parsed(c.token), c.value)) << c.token;
}

TEST(NumberParsingTest, MinusZeroKeepsItsSign)
{
    const hp_float x = parsed("-0.0");
    EXPECT_EQ(x, 0);
    // Zeros of either sign compare equal, so the comparison above cannot see the sign; it has to
    // be read from the backend.
    EXPECT_TRUE(x.backend().sign());
    EXPECT_FALSE(parsed("0").backend().sign());
}

// 1 + 2^-4096 lies halfway between 1 and its successor 1 + 2^-4095.
TEST(NumberParsingTest, RoundsTiesToEvenAndBreaksThemByTheLastDigit)
{
    const std::string half_ulp = exact_decimal_of_power_of_two(4096);
    const hp_float one = 1;
    const hp_float successor = one + power_of_two(-4095);
    // half_ulp ends in 5, as every power of five does, so the token just below the tie swaps that
    // digit for 4 and appends 9. In hexadecimal, 1023 zeros cover 4092 bits and the next digit
    // ends at 2^-4096: a 1 there is the tie above one, while a 3 is 2^-4095 + 2^-4096, halfway
    // between successor, whose last bit is odd, and 1 + 2^-4094, which is even and wins.
    const struct {
        const char* name;
        std::string token;
        hp_float value;
    } cases[] = {
        {"decimal tie to even", "1." + half_ulp, one},
        {"decimal just above the tie", "1." + half_ulp + "1", successor},
        {"decimal just below the tie", "1." + exact_decimal_of_power_of_two(4096).substr(0, 4095) +
                                           std::string(1, static_cast<char>(half_ulp.back() - 1)) + "9",
         one},
        {"hexadecimal tie to even", "0x1." + std::string(1023, '0') + "1", one},
        {"hexadecimal just above the tie", "0x1." + std::string(1023, '0') + "1000001", successor},
        {"hexadecimal tie up to even", "0x1." + std::string(1023, '0') + "3", one + power_of_two(-4094)},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(same_bits(parsed(c.token), c.value)) << c.name;
}

TEST(NumberParsingTest, RefusesWhatIsNoFiniteNumberInRange)
{
    const struct {
        // A std::string rather than a C string, so that the last row can carry a null character
        // inside the token; its literal is split because "\02" would be read as a single octal
        // escape.
        std::string token;
        number_parse_result result;
    } cases[] = {
        {"nan", number_parse_result::nan},
        {"-NaN", number_parse_result::nan},
        {"@nan@", number_parse_result::nan},
        {"inf", number_parse_result::infinity},
        {"-Infinity", number_parse_result::infinity},
        {"1e99999", number_parse_result::out_of_range},
        {"1e-99999", number_parse_result::out_of_range},
        {"-1e9999999999999999999999", number_parse_result::out_of_range},
        {"0x1p16384", number_parse_result::out_of_range},
        // 2 - 2^-4096 rounds up to 2: 2^16384 is one past the largest value.
        {"0x1." + std::string(1024, 'f') + "p16383", number_parse_result::out_of_range},
        {"0x1p-16383", number_parse_result::out_of_range},
        {"", number_parse_result::not_a_number},
        {"+", number_parse_result::not_a_number},
        {".", number_parse_result::not_a_number},
        {"1e", number_parse_result::not_a_number},
        {"e5", number_parse_result::not_a_number},
        {"1e+", number_parse_result::not_a_number},
        {"0x", number_parse_result::not_a_number},
        {"0x1e5p", number_parse_result::not_a_number},
        {"1.2.3", number_parse_result::not_a_number},
        {"1p5", number_parse_result::not_a_number},
        {"0b101", number_parse_result::not_a_number},
        {"1@5", number_parse_result::not_a_number},
        {"--1", number_parse_result::not_a_number},
        {"1,5", number_parse_result::not_a_number},
        {"12abc", number_parse_result::not_a_number},
        {std::string("1\0" "2", 3), number_parse_result::not_a_number},
    };
    for (const auto& c : cases) {
        // Starts nonzero, so the zero expected below shows that a refusal overwrites the output
        // instead of leaving the old value.
        hp_float x = 7;
        EXPECT_EQ(parse_number(c.token, x), c.result) << "'" << c.token.substr(0, 40) << "'";
        EXPECT_TRUE(same_bits(x, hp_float(0))) << c.token.substr(0, 40);
    }
}

// Only the integer notation passes, whatever the value: the file's header
// promised integers, and 2.0 or 1e3 says the file is not what it claims.
TEST(NumberParsingTest, TakesOnlyTheIntegerNotationForIntegerFields)
{
    // A token that is a number in another notation gives not_an_integer, while one that is no
    // number at all, such as "x" or a bare sign, keeps not_a_number, and nan keeps its own result.
    const struct {
        const char* token;
        number_parse_result expected;
    } cases[] = {
        {"12", number_parse_result::ok},         {"-0", number_parse_result::ok},
        {"+7", number_parse_result::ok},         {"2.5", number_parse_result::not_an_integer},
        {"2.0", number_parse_result::not_an_integer}, {"2.", number_parse_result::not_an_integer},
        {"1e3", number_parse_result::not_an_integer}, {"0x10", number_parse_result::not_an_integer},
        {"nan", number_parse_result::nan},       {"x", number_parse_result::not_a_number},
        {"-", number_parse_result::not_a_number},
    };
    for (const auto& c : cases) {
        hp_float x = 5;
        EXPECT_EQ(parse_integer(c.token, x), c.expected) << c.token;
        if (c.expected != number_parse_result::ok) {
            EXPECT_TRUE(same_bits(x, hp_float(0))) << c.token;
        }
    }
    hp_float x;
    // This is 2^53 + 1; passing through a double would give 9007199254740992. The assertion ends
    // the test on a refusal, when x holds nothing worth comparing.
    ASSERT_EQ(parse_integer("9007199254740993", x), number_parse_result::ok);
    EXPECT_TRUE(same_bits(x, hp_float(power_of_two(53) + 1)));  // one beyond a double's reach
}

} // namespace

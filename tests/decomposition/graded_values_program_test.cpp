// The program's values of graded and near-singular matrices, as a user reads
// them: every printed digit of the small values, where the power method
// prints 0.
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct printed_case {
    std::string name;
    std::string matrix; // the program's plain text input
    std::string values; // the line of values that --digits 20 prints
};

class GradedValuesProgram : public ::testing::TestWithParam<printed_case> {};

TEST_P(GradedValuesProgram, PrintsEverySmallValueToTheLastDigit)
{
    test_support::program_options options;
    options.arguments = {"--method", "refinement", "--values-only", "--digits", "20", "--quiet", "-"};
    const auto result = test_support::run_program(SVD_PROGRAM, GetParam().matrix, options);
    ASSERT_TRUE(result.exited) << "timed out: " << result.timed_out << ", signal " << result.signal;
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_NE(result.standard_output.find("singular values = \n" + GetParam().values + " \n"), std::string::npos)
        << result.standard_output;
    EXPECT_EQ(result.standard_error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Refinement, GradedValuesProgram,
    ::testing::Values(
        printed_case{"diagonal_one_and_1e_minus_603", "1 0\n0 1e-603\n",
                     "1.0000000000000000000e+00 1.0000000000000000000e-603"},
        printed_case{"diagonal_1e2500_and_1e_minus_2500", "1e2500 0\n0 1e-2500\n",
                     "1.0000000000000000000e+2500 1.0000000000000000000e-2500"},
        printed_case{"ones_with_1e_minus_700_added", "1 1\n1 1." + std::string(699, '0') + "1\n",
                     "2.0000000000000000000e+00 5.0000000000000000000e-701"}),
    [](const auto& info) { return info.param.name; });

} // namespace

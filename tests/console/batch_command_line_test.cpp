// The command line's accepted forms through the program: -h, values after
// "=", and "--" before a FILE that looks like an option.
#include "batch_testing.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using batch_testing::run_svd;

// Each run is compared with the output of --help, so the first pass checks only the exit status
// and the silence on standard error.
TEST(BatchCommandLineTest, ShortHelpIsTheHelp)
{
    const auto help = run_svd({"--help"});
    const auto short_help = run_svd({"-h"});
    // Help wins over a value that would be refused, as long as the arguments parse.
    const auto late_help = run_svd({"--digits", "0", "-", "-h"});
    for (const auto* r : {&help, &short_help, &late_help}) {
        EXPECT_EQ(r->exit_status, 0);
        EXPECT_EQ(r->standard_error, "");
        EXPECT_EQ(r->standard_output, help.standard_output);
    }
    EXPECT_NE(help.standard_output.find("  -h, --help "), std::string::npos);
    EXPECT_NE(help.standard_output.find("  --header "), std::string::npos);
    std::istringstream lines(help.standard_output);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;
}

TEST(BatchCommandLineTest, TakesAValueAfterAnEqualsSign)
{
    // Both runs read the same 2 x 2 matrix from standard input, so their outputs can differ only
    // if the two ways of writing a value are parsed differently.
    const auto spaced = run_svd({"--format", "csv", "--digits", "3", "--quiet", "-"}, "2 1\n1 2\n");
    const auto joined = run_svd({"--format=csv", "--digits=3", "--quiet", "-"}, "2 1\n1 2\n");
    EXPECT_EQ(spaced.exit_status, 0) << spaced.standard_error;
    EXPECT_EQ(joined.exit_status, 0) << joined.standard_error;
    EXPECT_EQ(joined.standard_output, spaced.standard_output);
}

// A leading zero is no octal prefix: 010 is ten.
TEST(BatchCommandLineTest, ReadsCountsInDecimal)
{
    // The seed is fixed because the clock would otherwise draw one for each run, and the two
    // outputs could not be compared.
    const std::vector<std::string> run{"--seed", "1", "--format", "csv", "--digits", "5", "--values-only", "--quiet"};
    // Read as octal, 010 would ask for order 8 instead of 10, and 08 would not be a number at all,
    // since 8 is no octal digit.
    std::vector<std::string> padded{"--random", "010", "--threads", "08"};
    std::vector<std::string> plain{"--random", "10", "--threads", "8"};
    padded.insert(padded.end(), run.begin(), run.end());
    plain.insert(plain.end(), run.begin(), run.end());
    const auto a = run_svd(padded);
    const auto b = run_svd(plain);
    EXPECT_EQ(a.exit_status, 0) << a.standard_error;
    EXPECT_EQ(b.exit_status, 0) << b.standard_error;
    EXPECT_EQ(a.standard_output, b.standard_output);
}

TEST(BatchCommandLineTest, TakesEveryArgumentAfterTwoDashesAsAFile)
{
    // The first --quiet is the option, the second the FILE. The message naming it shows that it
    // got as far as being opened, so no file of that name may exist in the working directory.
    const auto result = run_svd({"--quiet", "--", "--quiet"});
    EXPECT_EQ(result.exit_status, 66);
    EXPECT_EQ(result.standard_error, "svd: --quiet: cannot open: No such file or directory\n");
    EXPECT_EQ(result.standard_output, "");
}

} // namespace

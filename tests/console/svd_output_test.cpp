// End-to-end: the factors that the svd program prints after A, read back from
// its output and checked against the double-precision oracle of the A it
// printed. The orders come from SVD_OUTPUT_ORDERS; SVD_OUTPUT_CHECKS_PROGRESS
// adds the timing of the progress marks.
#include "run_program.hpp"
#include "svd_oracle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>

namespace {

using test_support::compare_with_oracle;
using test_support::double_matrix;
using test_support::five_decimals;
using test_support::text_matrix;

const std::string program = SVD_PROGRAM;
const std::string opening =
    "Singular Value Decomposition (SVD):\n\nEnter size of matrix N = (100x100 max): ";

struct printout {
    text_matrix a, s, u, v;
    std::string marks;  // what stands between A's closing empty line and S's header
};

// Reads the output of one run for order n, which has the fixed frame
//   opening "\nA = \n" A "\n" marks "\nS = \n" S "\n" "\nU = \n" U "\n" "\nV = \n" V "\n"
// with every row of a matrix one line of n texts, each followed by a blank.
class printout_reader {
public:
    printout_reader(const std::string& text, std::size_t n) : text_(text), n_(n) {}

    std::optional<printout> read()
    {
        printout p;
        if (!literal(opening) || !literal("\nA = \n") || !matrix(p.a) || !literal("\n"))
            return std::nullopt;
        const std::size_t s_header = text_.find("\nS = \n", at_);
        if (s_header == std::string::npos)
            return fail("no S header");
        p.marks = text_.substr(at_, s_header - at_);
        at_ = s_header;
        if (!literal("\nS = \n") || !matrix(p.s) || !literal("\n") || !literal("\nU = \n") ||
            !matrix(p.u) || !literal("\n") || !literal("\nV = \n") || !matrix(p.v) ||
            !literal("\n"))
            return std::nullopt;
        if (at_ != text_.size())
            return fail("text after V");
        return p;
    }

    const std::string& error() const { return error_; }

private:
    std::nullopt_t fail(const std::string& what)
    {
        error_ = what + " at offset " + std::to_string(at_);
        return std::nullopt;
    }

    bool literal(const std::string& expected)
    {
        if (text_.compare(at_, expected.size(), expected) != 0) {
            fail("expected \"" + expected + "\"");
            return false;
        }
        at_ += expected.size();
        return true;
    }

    bool matrix(text_matrix& m)
    {
        for (std::size_t i = 0; i < n_; ++i) {
            const std::size_t end = text_.find('\n', at_);
            if (end == std::string::npos) {
                fail("unterminated row");
                return false;
            }
            const std::string line = text_.substr(at_, end - at_);
            std::vector<std::string> row;
            std::size_t from = 0;
            for (std::size_t blank; (blank = line.find(' ', from)) != std::string::npos;
                 from = blank + 1)
                row.push_back(line.substr(from, blank - from));
            if (from != line.size() || row.size() != n_) {
                fail("row \"" + line + "\" is not " + std::to_string(n_) + " texts and blanks");
                return false;
            }
            m.push_back(std::move(row));
            at_ = end + 1;
        }
        return true;
    }

    const std::string& text_;
    std::size_t n_;
    std::size_t at_ = 0;
    std::string error_;
};

// The exact A: r / 32767 with r recovered from its text. Neighbouring values
// r / 32767 lie 3.05e-5 apart and none is a five-decimal tie, so the nearest r
// is the only one whose text matches.
std::optional<double_matrix> exact_a(const text_matrix& printed, std::string& error)
{
    double_matrix a(printed.size());
    for (std::size_t i = 0; i < printed.size(); ++i)
        for (const auto& text : printed[i]) {
            const double r = std::nearbyint(std::stod(text) * 32767);
            const double value = r / 32767;
            if (r < 0 || r > 32767 || five_decimals(value) != text) {
                error = "A element " + text + " is no r / 32767";
                return std::nullopt;
            }
            a[i].push_back(value);
        }
    return a;
}

class SvdOutput : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SvdOutput, PrintsFactorsThatAgreeWithTheOracleOfThePrintedA)
{
    const std::size_t n = GetParam();
    test_support::program_options options;
    options.timeout = std::chrono::minutes(15);
    const auto result =
        test_support::run_program(program, std::to_string(n) + "\n", options);
    ASSERT_TRUE(result.exited) << "timed out: " << result.timed_out << ", signal " << result.signal;
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_error, "");

    printout_reader reader(result.standard_output, n);
    const auto p = reader.read();
    ASSERT_TRUE(p) << reader.error() << " in:\n" << result.standard_output;
    EXPECT_EQ(p->marks, std::string(n - 1, '*'));

    std::string error;
    const auto a = exact_a(p->a, error);
    ASSERT_TRUE(a) << error;

    for (std::size_t k = 0; k + 1 < n; ++k)
        EXPECT_GE(std::stod(p->s[k][k]), std::stod(p->s[k + 1][k + 1])) << "S out of order at " << k;
    EXPECT_EQ(compare_with_oracle(*a, p->s, p->u, p->v), "");
}

#if SVD_OUTPUT_CHECKS_PROGRESS
// Through a pipe standard output is fully buffered: unless each mark is
// flushed, the marks arrive together with S, U and V at the closing read.
TEST(SvdProgress, EachMarkArrivesWhileTheDecompositionStillRuns)
{
    test_support::running_program run(program);
    run.write_input("20\n");
    ASSERT_TRUE(run.wait_for_output(
        [](const std::string& out) { return out.find('*') != std::string::npos; },
        std::chrono::minutes(2)));
    EXPECT_EQ(run.standard_output().find("S = "), std::string::npos)
        << "the first mark came only with the factors";
}
#endif

INSTANTIATE_TEST_SUITE_P(Orders, SvdOutput, ::testing::Values(SVD_OUTPUT_ORDERS),
                         [](const auto& info) { return "order_" + std::to_string(info.param); });

} // namespace

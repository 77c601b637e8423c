// The program's random matrices of order 100 over many seeds: each is served
// by the method itself (no mended path), every column of V has a positive
// last component, and S, U and V agree with the double-precision oracle to
// every printed digit. The clock's seed 1799025454 goes through the program,
// as `svd --random 100 --seed S` prints it.
#include "decomposition.hpp"
#include "decomposition_testing.hpp"
#include "decomposition_context.hpp"
#include "thin_svd.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using namespace decomposition_testing;
using test_support::compare_with_oracle;

constexpr std::size_t order = 100;

// A level of this draw stopped its power iteration 1.6e-4 from the
// eigenvalue, and from the deflation below it every eigenvector took the
// mended path.
constexpr unsigned clock_seed = 1799025454u;

// Where the last row of V prints a negative component, the column number.
std::string columns_with_negative_last_component(const text_matrix& v)
{
    std::string columns;
    for (std::size_t k = 0; k < v.back().size(); ++k)
        if (v.back()[k].front() == '-')
            columns += " " + std::to_string(k + 1);
    return columns;
}

class RandomDraws : public ::testing::TestWithParam<unsigned> {};

TEST_P(RandomDraws, AreServedByTheMethodWithItsSignsAndEveryPrintedDigit)
{
    const unsigned seed = GetParam();
    const double_matrix a = random_test_matrix(seed, order);
    hp_matrix s, u, v;
    // the start vectors go on from the matrix's draws, as in the program
    decomposition_detail::decomposition_context context{draws_after_matrix(seed, order, order)};
    {
        captured_output marks;
        decompose_in(context, drawn_matrix(seed, order, order), s, u, v);
    }
    EXPECT_FALSE(context.mended);
    for (std::size_t k = 0; k < order; ++k)
        EXPECT_GT(v[order - 1][k], 0) << "column " << k + 1;
    EXPECT_EQ(compare_with_oracle(a, printed(s), printed(u), printed(v)), "");
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomDraws,
                         ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u,
                                           16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u),
                         [](const auto& info) { return "seed_" + std::to_string(info.param); });

// The rows of the matrix printed under header in the program's text, each
// element followed by a blank.
std::optional<text_matrix> printed_matrix(const std::string& out, const std::string& header, std::size_t n)
{
    std::size_t at = out.find("\n" + header + " = \n");
    if (at == std::string::npos)
        return std::nullopt;
    at += header.size() + 5;
    text_matrix m;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t end = out.find('\n', at);
        if (end == std::string::npos)
            return std::nullopt;
        std::vector<std::string> row;
        for (std::size_t from = at, blank; (blank = out.find(' ', from)) < end; from = blank + 1)
            row.push_back(out.substr(from, blank - from));
        if (row.size() != n)
            return std::nullopt;
        m.push_back(std::move(row));
        at = end + 1;
    }
    return m;
}

// Every element of m as the dialogue prints it, five decimals, from the
// element's full digits: read back exactly at 4096 bits and rounded once.
text_matrix in_five_decimals(const text_matrix& m)
{
    text_matrix fixed = m;
    mpfr_t x;
    mpfr_init2(x, 4096);
    char text[64];
    for (auto& row : fixed)
        for (auto& cell : row) {
            mpfr_set_str(x, cell.c_str(), 10, MPFR_RNDN);
            mpfr_snprintf(text, sizeof text, "%.5RNf", x);
            cell = text;
        }
    mpfr_clear(x);
    return fixed;
}

// Both methods: the power method's mended path once took this seed's columns
// to the other sign; the refinement must give the same signs.
class RandomDrawsProgram : public ::testing::TestWithParam<const char*> {};

TEST_P(RandomDrawsProgram, ClockSeedPrintsTheMethodsSignsAndEveryDigit)
{
    test_support::program_options options;
    options.arguments = {"--random", std::to_string(order), "--seed", std::to_string(clock_seed), "--quiet",
                         "--digits", "max", "--method", GetParam()};
    options.timeout = std::chrono::minutes(15);
    const auto result = test_support::run_program(SVD_PROGRAM, "", options);
    ASSERT_TRUE(result.exited) << "timed out: " << result.timed_out << ", signal " << result.signal;
    EXPECT_EQ(result.exit_status, 0);
    const auto s = printed_matrix(result.standard_output, "S", order);
    const auto u = printed_matrix(result.standard_output, "U", order);
    const auto v = printed_matrix(result.standard_output, "V", order);
    ASSERT_TRUE(s && u && v) << result.standard_output;
    EXPECT_EQ(columns_with_negative_last_component(*v), "");
    EXPECT_EQ(compare_with_oracle(random_test_matrix(clock_seed, order), in_five_decimals(*s),
                                  in_five_decimals(*u), in_five_decimals(*v)),
              "");
}

INSTANTIATE_TEST_SUITE_P(Methods, RandomDrawsProgram, ::testing::Values("power", "refinement"));

} // namespace

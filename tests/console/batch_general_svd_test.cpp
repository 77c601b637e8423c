// Batch mode on what only the decomposition of every m x n matrix provides:
// rectangular shapes, error bounds and quality measures that say something,
// and progress reports.
#include "batch_testing.hpp"

#include "decomposition.hpp"
#include "test_matrices.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace batch_testing;

// Whether text, read by MPFR, is a positive value (or zero, when allowed)
// below 2^exponent; such values lie far outside the range of a double.
bool small(const std::string& text, long exponent, bool zero_allowed)
{
    mpfr_t v;
    mpfr_init2(v, 4096);
    const bool parsed = mpfr_set_str(v, text.c_str(), 10, MPFR_RNDN) == 0;
    const bool result = parsed && ((zero_allowed && mpfr_zero_p(v)) ||
                                   (mpfr_sgn(v) > 0 && mpfr_get_exp(v) < exponent));
    mpfr_clear(v);
    return result;
}

hp_matrix rectangular(std::uint64_t m, std::uint64_t n, std::uint64_t seed)
{
    hp_matrix a = random_matrix(std::max(m, n), seed);
    a.resize(m);
    for (auto& row : a)
        row.resize(n);
    return a;
}

TEST(BatchGeneralSvdTest, WritesThinFactorsOfRectangularMatrices)
{
    const struct {
        std::uint64_t m, n;
    } shapes[] = {{3, 2}, {2, 3}, {1, 4}, {5, 1}};
    for (const auto [m, n] : shapes) {
        const hp_matrix a = rectangular(m, n, 40 + m);
        const scratch_directory dir;
        const std::string file = dir.write("a.txt", exact_matrix_file(a));
        hp_matrix s, u, v;
        svd_quality quality;
        compute_svd(a, s, u, v, quality, [](const svd_progress&) {});

        const auto r = run_svd({"--format", "json", file});
        ASSERT_EQ(r.exit_status, 0) << r.standard_error;
        const json_value json = parsed_json(r.standard_output);
        const std::uint64_t k = std::min(m, n);
        EXPECT_EQ(json["m"].text, std::to_string(m));
        EXPECT_EQ(json["n"].text, std::to_string(n));
        EXPECT_EQ(json["singular_values"].items.size(), k);
        EXPECT_TRUE(rows_read_back_as(json["U"], u)) << m << " x " << n;
        EXPECT_TRUE(rows_read_back_as(json["V"], v)) << m << " x " << n;
        EXPECT_EQ(u.size(), m);
        EXPECT_EQ(v.size(), n);
        EXPECT_TRUE(values_read_back_as(json["error_bounds"], quality.error_bounds));
    }
}

TEST(BatchGeneralSvdTest, BoundsAndQualityMeasuresAreSmallAndPositive)
{
    const hp_matrix a = random_matrix(5, 77);
    const scratch_directory dir;
    const std::string file = dir.write("a.txt", exact_matrix_file(a));
    const auto r = run_svd({"--format", "json", "--digits", "20", file});
    ASSERT_EQ(r.exit_status, 0) << r.standard_error;
    const json_value json = parsed_json(r.standard_output);
    // Rounding errors of 4096-bit arithmetic: far below 2^-3000, yet not zero
    // for a bound, which covers them.
    for (const json_value& bound : json["error_bounds"].items)
        EXPECT_TRUE(small(bound.text, -3000, false)) << bound.text;
    for (const char* measure : {"residual", "orthogonality_u", "orthogonality_v"})
        EXPECT_TRUE(small(json[measure].text, -3000, true)) << measure << " " << json[measure].text;

    // In text the bounds follow the factors with --bounds.
    const auto text = run_svd({"--bounds", "--values-only", file});
    EXPECT_NE(text.standard_output.find("\nerror bounds = \n"), std::string::npos);
    EXPECT_NE(text.standard_output.find("\nresidual = "), std::string::npos);
}

// The program writes what the library's refinement gives, exactly, and says so.
TEST(BatchGeneralSvdTest, RefinementWritesTheLibrarysResultAndNamesItsMethod)
{
    const hp_matrix a = rectangular(4, 3, 91);
    const scratch_directory dir;
    const std::string file = dir.write("a.txt", exact_matrix_file(a));
    svd_options options;
    options.method = svd_method::refinement;
    hp_matrix s, u, v;
    svd_quality quality;
    compute_svd(a, s, u, v, quality, [](const svd_progress&) {}, options);

    const auto r = run_svd({"--method", "refinement", "--format", "json", file});
    ASSERT_EQ(r.exit_status, 0) << r.standard_error;
    const json_value json = parsed_json(r.standard_output);
    EXPECT_EQ(json["method"].text, "refinement");
    EXPECT_TRUE(rows_read_back_as(json["U"], u));
    EXPECT_TRUE(rows_read_back_as(json["V"], v));
    EXPECT_TRUE(values_read_back_as(json["error_bounds"], quality.error_bounds));
    for (const char* measure : {"residual", "orthogonality_u", "orthogonality_v"})
        EXPECT_TRUE(small(json[measure].text, -4000, true)) << measure << " " << json[measure].text;

    const auto text = run_svd({"--method=refinement", "--values-only", "--quiet", file});
    ASSERT_EQ(text.exit_status, 0) << text.standard_error;
    EXPECT_NE(text.standard_output.find("# method: refinement\n"), std::string::npos) << text.standard_output;
    EXPECT_EQ(text.standard_error, "");
}

TEST(BatchGeneralSvdTest, ReportsProgressOfALongRunOnStandardErrorOnly)
{
    // Progress shows only in runs longer than a second: the order grows until
    // a run on one thread lasts that long on this machine.
    std::string order;
    test_support::program_result r;
    for (const char* n : {"30", "45", "60"}) {
        order = n;
        r = run_svd({"--random", order, "--seed", "3", "--threads", "1", "--values-only"});
        ASSERT_EQ(r.exit_status, 0);
        if (!r.standard_error.empty())
            break;
    }
    EXPECT_EQ(r.standard_output.rfind("# seed: 3\n", 0), 0u);
    EXPECT_NE(r.standard_output.find("\nsingular values = \n"), std::string::npos);
    // Not a terminal: a line per level shown, "level k of n, about ... left".
    EXPECT_NE(r.standard_error.find("svd: level "), std::string::npos) << r.standard_error;
    EXPECT_NE(r.standard_error.find(" of " + order + ", about "), std::string::npos) << r.standard_error;
    EXPECT_EQ(r.standard_error.find('\r'), std::string::npos);

    const auto quiet =
        run_svd({"--random", order, "--seed", "3", "--threads", "1", "--values-only", "--quiet"});
    EXPECT_EQ(quiet.standard_error, "");
    EXPECT_EQ(quiet.standard_output, r.standard_output);
}

} // namespace

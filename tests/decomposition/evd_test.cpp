// compute_evd: eigenvalues through the deflations, the progress marks and the
// eigenvector stage, and the inputs at the edge of its domain.
#include "bit_identity.hpp"
#include "decomposition.hpp"
#include "decomposition_testing.hpp"
#include "evd.hpp"
#include "null_space.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace decomposition_testing;

struct evd_result {
    hp_vector values;
    hp_matrix vectors;
    std::string marks;
};

evd_result run_evd(const hp_matrix& m, unsigned seed = 1)
{
    decomposition_detail::decomposition_context context{random_sequence(seed)};
    evd_result result;
    captured_output output;
    compute_evd(m, result.values, result.vectors, 0, context);
    result.marks = output.text();
    return result;
}

::testing::AssertionResult all_within(const hp_vector& values, const hp_vector& expected, int e)
{
    if (values.size() != expected.size())
        return ::testing::AssertionFailure() << values.size() << " values, expected " << expected.size();
    for (std::size_t k = 0; k < values.size(); ++k)
        if (!(abs(values[k] - expected[k]) <= power_of_two(e)))
            return ::testing::AssertionFailure()
                   << "values[" << k << "] = " << static_cast<double>(values[k]) << ", expected "
                   << static_cast<double>(expected[k]);
    return ::testing::AssertionSuccess();
}

// The sign of the method's solve, whose last component is 1: a positive last
// component, or where that is zero, a positive first one of largest magnitude.
::testing::AssertionResult has_the_solves_sign(const hp_vector& x)
{
    std::size_t first_largest = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (abs(x[i]) > abs(x[first_largest]))
            first_largest = i;
    const bool zero_last = abs(x.back()) <= power_of_two(-2000) * abs(x[first_largest]);
    if (zero_last ? x[first_largest] > 0 : x.back() > 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "last component " << static_cast<double>(x.back())
                                         << ", largest " << static_cast<double>(x[first_largest]);
}

TEST(ComputeEvd, OneByOneGivesTheRootAndTheUnitVectorWithoutMarks)
{
    for (double s : {4.0, 2.0, 1e-12}) {
        const auto r = run_evd({{s}});
        EXPECT_TRUE(all_within(r.values, {sqrt(hp_float(s))}, -4090)) << s;
        EXPECT_EQ(r.vectors, hp_matrix({{1}}));
        EXPECT_EQ(r.marks, "");
    }
}

TEST(ComputeEvd, WorkedExampleGivesRootsOfThreeAndOneWithTheirVectors)
{
    const auto r = run_evd({{2, 1}, {1, 2}});
    EXPECT_TRUE(all_within(r.values, {sqrt(hp_float(3)), 1}, -4090));
    const hp_float h = sqrt(hp_float(0.5));
    ASSERT_EQ(r.vectors.size(), 2u);
    EXPECT_TRUE(all_within(r.vectors[0], {h, h}, -4090));
    EXPECT_TRUE(all_within(r.vectors[1], {-h, h}, -4090));
    EXPECT_EQ(r.marks, "*");
}

TEST(ComputeEvd, WritesOneMarkPerDeflation)
{
    const auto a = to_hp(random_test_matrix(11, 5));
    hp_matrix at, ata;
    matrix_transpose(a, at);
    matrix_by_matrix(at, a, ata);
    EXPECT_EQ(run_evd(ata).marks, "****");
}

TEST(ComputeEvd, CloseEigenvaluesComeOutToWorkingPrecision)
{
    const auto r = run_evd({{999.5, 0.5}, {0.5, 999.5}});
    EXPECT_TRUE(all_within(r.values, {sqrt(hp_float(1000)), sqrt(hp_float(999))}, -4000));
}

// The eigenvector (0, 0, 1) of the double eigenvalue 4 that the solver returns
// has a zero first component, which the deflation factors divide by.
TEST(ComputeEvd, EigenvectorWithZeroFirstComponentStillDeflates)
{
    const auto r = run_evd({{3, 1, 0}, {1, 3, 0}, {0, 0, 4}});
    EXPECT_TRUE(all_within(r.values, {2, 2, sqrt(hp_float(2))}, -4000));
    EXPECT_EQ(r.marks, "**");
}

// Q diag(16, 4, 1) Q^T, Q the reflector I - 2 w w^T / w^T w with
// w = (sqrt(2) (1 + 2^-40), 1, 1): the eigenvector of 16, which the first
// level finds, has a first component 2^-40 of its largest. The deflation's
// factors divided by it and left 4 and 1 off by about 2^-4020.
TEST(ComputeEvd, FirstComponentFarBelowTheLargestIsExchangedBeforeDeflating)
{
    const hp_vector w = {sqrt(hp_float(2)) * (1 + power_of_two(-40)), 1, 1};
    const hp_float ww = w[0] * w[0] + 2;
    const hp_vector d = {16, 4, 1};
    hp_matrix m(3, hp_vector(3));
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t k = 0; k < 3; ++k) {
                const hp_float qik = (i == k ? 1 : 0) - 2 * w[i] * w[k] / ww;
                const hp_float qjk = (j == k ? 1 : 0) - 2 * w[j] * w[k] / ww;
                m[i][j] += qik * d[k] * qjk;
            }
    const auto r = run_evd(m);
    EXPECT_TRUE(all_within(r.values, {4, 2, 1}, -4085));
}

// The copies of a repeated eigenvalue are solved together as one eigenspace:
// each copy's solve alone gave the same vector for both, (0, 0, 1) for 4 in
// the first matrix and (-1, 0, 1) / sqrt(2) for 1 in the second. The basis
// takes the solve's sign: for I + u u^T the first component of largest
// magnitude positive left a basis vector with a negative last one.
TEST(ComputeEvd, RepeatedEigenvalueGetsAnOrthonormalBasisOfItsEigenspace)
{
    const struct {
        const char* name;
        hp_matrix m;
        hp_vector values; // the square roots that compute_evd leaves
    } cases[] = {
        {"double eigenvalue first", {{3, 1, 0}, {1, 3, 0}, {0, 0, 4}}, {2, 2, sqrt(hp_float(2))}},
        {"double eigenvalue last", {{2, 1, 1}, {1, 2, 1}, {1, 1, 2}}, {2, 1, 1}},
        {"I + u u^T, u = (1, 2, 3)", {{2, 2, 3}, {2, 5, 6}, {3, 6, 10}}, {sqrt(hp_float(15)), 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run_evd(c.m);
        EXPECT_TRUE(all_within(r.values, c.values, -4000));
        ASSERT_EQ(r.vectors.size(), c.m.size());
        for (std::size_t k = 0; k < c.m.size(); ++k) {
            hp_vector mv;
            matrix_by_vector(c.m, r.vectors[k], mv);
            for (std::size_t i = 0; i < mv.size(); ++i)
                EXPECT_LE(abs(mv[i] - r.values[k] * r.values[k] * r.vectors[k][i]), power_of_two(-4000))
                    << "M v = lambda v, vector " << k << " component " << i;
            EXPECT_TRUE(has_the_solves_sign(r.vectors[k])) << "vector " << k;
            for (std::size_t l = 0; l <= k; ++l) {
                hp_float dot = 0;
                for (std::size_t i = 0; i < mv.size(); ++i)
                    dot += r.vectors[k][i] * r.vectors[l][i];
                EXPECT_LE(abs(dot - (k == l ? 1 : 0)), power_of_two(-4000)) << k << ", " << l;
            }
        }
        EXPECT_EQ(r.marks, "**");
    }
}

// The eigenvectors e_0 and e_1 have a zero last component, which the solver
// fixes to 1: the plain solve gave a wrong vector and, through the deflation,
// the eigenvalues 9, 4, 4. Both are solved again.
TEST(ComputeEvd, EigenvectorsWithZeroLastComponentAreSolvedAgain)
{
    const auto r = run_evd({{9, 0, 0}, {0, 4, 0}, {0, 0, 1}});
    EXPECT_TRUE(all_within(r.values, {3, 2, 1}, -4090));
    ASSERT_EQ(r.vectors.size(), 3u);
    EXPECT_TRUE(all_within(r.vectors[0], {1, 0, 0}, -4090));
    EXPECT_TRUE(all_within(r.vectors[1], {0, 1, 0}, -4090));
    EXPECT_TRUE(all_within(r.vectors[2], {0, 0, 1}, -4090));
    EXPECT_EQ(r.marks, "**");
}

// Eigenvalues 1 and 1 - 2^-12: the power iteration's estimates creep, and
// the test of 1e-9 passes about 4e-6 below 1, farther than the guard lets the
// refinement move (1e-6). The guard discarded the refinement that had found 1,
// and the estimate of the tolerance 1e-21 stayed the value: its null vectors
// failed the check, and both eigenvectors were solved again, the second with
// the sign (1, -1) / sqrt(2) where the method's solve gives (-1, 1) / sqrt(2).
TEST(ComputeEvdRegressions, EstimateTooFarForTheGuardIsRefinedAfterTheTightPasses)
{
    const hp_float h = power_of_two(-13);
    std::vector<decomposition_detail::eigenvalue_search> levels;
    decomposition_detail::decomposition_context context{random_sequence(1)};
    context.levels = &levels;
    evd_result r;
    {
        captured_output output;
        compute_evd({{1 - h, h}, {h, 1 - h}}, r.values, r.vectors, 0, context);
    }

    ASSERT_EQ(levels.size(), 2u);
    EXPECT_TRUE(levels[0].guard_fired) << "the example needs an estimate beyond the guard";
    EXPECT_TRUE(levels[0].refined);
    EXPECT_FALSE(context.mended);
    EXPECT_TRUE(all_within(r.values, {1, sqrt(1 - 2 * h)}, -4090));
    const hp_float s = sqrt(hp_float(0.5));
    ASSERT_EQ(r.vectors.size(), 2u);
    EXPECT_TRUE(all_within(r.vectors[0], {s, s}, -4090));
    EXPECT_TRUE(all_within(r.vectors[1], {-s, s}, -4090));
}

// Non-finite entries are outside the domain; the decomposition must still end.
TEST(ComputeEvd, InputsOutsideTheDomainStillEnd)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const hp_matrix m{{nan, 1}, {1, 1}};
    const auto r = run_evd(m);
    EXPECT_EQ(r.values.size(), m.size());
    EXPECT_EQ(r.vectors.size(), m.size());
    EXPECT_EQ(r.marks, "*");
}

TEST(ComputeEvd, EmptyMatrixLeavesTheOutputsEmpty)
{
    const auto r = run_evd({});
    EXPECT_TRUE(r.values.empty());
    EXPECT_TRUE(r.vectors.empty());
    EXPECT_EQ(r.marks, "");
}

} // namespace

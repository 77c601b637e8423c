// compute_evd: eigenvalues through the deflations, the progress marks and the
// eigenvector stage, and the inputs at the edge of its domain.
#include "bit_identity.hpp"
#include "decomposition.hpp"
#include "decomposition_testing.hpp"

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
    std::srand(seed);
    evd_result result;
    captured_output output;
    compute_evd(m, result.values, result.vectors, 0);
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

// Each eigenvector is solved from its eigenvalue alone, so the copies of a
// repeated eigenvalue all get the same vector: for 4 in the first matrix the
// solver fixes the last component to 1 and the free one to 0, giving (0, 0, 1);
// for 1 in the second it gives (-1, 0, 1) / sqrt(2).
TEST(ComputeEvd, RepeatedEigenvalueGetsTheSameVectorForEachCopy)
{
    const hp_float h = sqrt(hp_float(0.5));
    const struct {
        const char* name;
        hp_matrix m;
        hp_vector values; // the square roots that compute_evd leaves
        std::size_t first, second; // the copies of the repeated eigenvalue
        hp_vector vector;
    } cases[] = {
        {"double eigenvalue first", {{3, 1, 0}, {1, 3, 0}, {0, 0, 4}}, {2, 2, sqrt(hp_float(2))},
         0, 1, {0, 0, 1}},
        {"double eigenvalue last", {{2, 1, 1}, {1, 2, 1}, {1, 1, 2}}, {2, 1, 1}, 1, 2, {-h, 0, h}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run_evd(c.m);
        EXPECT_TRUE(all_within(r.values, c.values, -4000));
        ASSERT_EQ(r.vectors.size(), c.m.size());
        EXPECT_TRUE(all_within(r.vectors[c.first], c.vector, -4000));
        EXPECT_TRUE(same_bits(r.vectors[c.second], r.vectors[c.first]));
        EXPECT_EQ(r.marks, "**");
    }
}

// Eigenvectors with a zero last component (a diagonal matrix) and non-finite
// entries are outside the domain; the decomposition must still end.
TEST(ComputeEvd, InputsOutsideTheDomainStillEnd)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const hp_matrix& m : {hp_matrix{{3, 0, 0}, {0, 2, 0}, {0, 0, 1}},
                               hp_matrix{{nan, 1}, {1, 1}}}) {
        const auto r = run_evd(m);
        EXPECT_EQ(r.values.size(), m.size());
        EXPECT_EQ(r.vectors.size(), m.size());
        EXPECT_EQ(r.marks, std::string(m.size() - 1, '*'));
    }
}

TEST(ComputeEvd, EmptyMatrixLeavesTheOutputsEmpty)
{
    const auto r = run_evd({});
    EXPECT_TRUE(r.values.empty());
    EXPECT_TRUE(r.vectors.empty());
    EXPECT_EQ(r.marks, "");
}

} // namespace

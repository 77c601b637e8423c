// The flags of the singular values the method cannot tell from 0, the
// refusal of a largest singular value beyond the range, and the values-only
// call, which keeps the bits of the full one.
#include "bit_identity.hpp"
#include "decomposition.hpp"
#include "decomposition_testing.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace decomposition_testing;

// Powers of two keep every entry exact.
hp_float two_to(int e) { return power_of_two(e); }

// B C for B = [1 2; 3 5; 7 11] and C = [1 2 3; 1 2 3 + 2^-1000]: rank 2,
// null vector (2, -1, 0) / sqrt 5.
hp_matrix near_rank_one_product()
{
    const hp_matrix b = {{1, 2}, {3, 5}, {7, 11}};
    const hp_matrix c = {{1, 2, 3}, {1, 2, 3 + two_to(-1000)}};
    hp_matrix a(3, hp_vector(3));
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            a[i][j] = b[i][0] * c[0][j] + b[i][1] * c[1][j];
    return a;
}

struct flag_case {
    std::string name;
    hp_matrix a;
    std::vector<bool> unresolved;
};

void PrintTo(const flag_case& c, std::ostream* out) { *out << c.name; }

std::vector<flag_case> flag_cases()
{
    const hp_float tiny = two_to(-2003);                 // about 1e-603
    const hp_float near_one = 1 + two_to(-2325);         // about 1 + 1e-700
    const hp_float bottom = two_to(-16380);              // about 1e-4931
    return {
        // Below 2^-2000 sigma_1: the power method leaves 0, A v says otherwise.
        {"diagonal_2_to_the_minus_2003", {{1, 0}, {0, tiny}}, {false, true}},
        {"nearly_singular", {{1, 1}, {1, near_one}}, {false, true}},
        {"wide_through_the_transpose", {{1, 0, 0}, {0, tiny, 0}}, {false, true}},
        // The scaling of sigma_1 = 2^8305 (about 1e2500) loses the entry 2^-8305.
        {"entries_lost_by_the_scaling", {{two_to(8305), 0}, {0, two_to(-8305)}}, {false, true}},
        // sigma_2 of about 2^-16416 lies below the range.
        {"below_the_range", {{bottom, bottom}, {bottom, bottom * (1 + two_to(-34))}}, {false, true}},
        // True zeros.
        {"rank_one_integers", {{1, 2}, {2, 4}}, {false, false}},
        {"rank_two_integers", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {false, false, false}},
        {"zero_column", {{1, 0}, {2, 0}}, {false, false}},
        {"zero_matrix", {{0, 0}, {0, 0}}, {false, false}},
        {"zero_column_beside_a_lost_entry", {{two_to(8305), 0, 0}, {0, two_to(-8305), 0}, {0, 0, 0}},
         {false, true, false}},
        // B C of rank 2, the rows of C nearly parallel: a true zero beside a
        // resolved sigma_2 of about 2^-1000 sigma_1.
        {"true_zero_beside_a_small_value", near_rank_one_product(), {false, false, false}},
        {"resolved_small_value", {{1, 0}, {0, two_to(-1660)}}, {false, false}},
    };
}

class UnresolvedValues : public ::testing::TestWithParam<flag_case> {};

TEST_P(UnresolvedValues, FlagsTheZerosThatTheMatrixDoesNotHave)
{
    const flag_case& c = GetParam();
    hp_matrix s, u, v;
    svd_quality quality;
    compute_svd(c.a, s, u, v, quality, [](const svd_progress&) {});
    EXPECT_EQ(quality.unresolved, c.unresolved);
    for (std::size_t k = 0; k < c.unresolved.size(); ++k) {
        if (c.unresolved[k]) {
            EXPECT_EQ(s[k][k], 0) << "value " << k << " keeps the 0 of the method";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Matrices, UnresolvedValues, ::testing::ValuesIn(flag_cases()),
                         [](const auto& info) { return info.param.name; });

// 1.75 x 2^16383 (about 1e4932) in every cell: a column norm beyond the
// range, refused before any work. 1.25 x 2^16383: column norms within it,
// sigma_1 = 1.25 x 2^16384 beyond, refused when the values are scaled back.
TEST(SingularValueRange, LargestValueBeyondTheRangeIsRefused)
{
    const hp_float early = two_to(16383) * 1.75, late = two_to(16383) * 1.25;
    for (const hp_float& x : {early, late}) {
        const hp_matrix a = {{x, x}, {x, x}};
        hp_matrix s, u, v;
        EXPECT_THROW(compute_svd(a, s, u, v), std::overflow_error);
        svd_quality quality;
        int reports = 0;
        EXPECT_THROW(compute_svd(a, s, u, v, quality, [&](const svd_progress&) { ++reports; }), std::overflow_error);
        if (x == early) {
            EXPECT_EQ(reports, 0);
        }
    }
}

TEST(SingularValueRange, ExtremeEntriesGiveFiniteValuesAndBounds)
{
    for (const int entry : {16380, -16380}) {
        const hp_float x = two_to(entry);
        hp_matrix s, u, v;
        svd_quality quality;
        compute_svd({{x, x}, {x, x}}, s, u, v, quality, [](const svd_progress&) {});
        EXPECT_TRUE(within_relative(s[0][0], 2 * abs(x), -4000)) << entry;
        EXPECT_EQ(s[1][1], 0) << entry;
        for (const auto& b : quality.error_bounds)
            EXPECT_TRUE(isfinite(b)) << entry;
        EXPECT_TRUE(isfinite(quality.residual) && quality.residual < power_of_two(-4000)) << entry;
        EXPECT_EQ(quality.unresolved, (std::vector<bool>{false, false})) << entry;
    }
}

// A diagonal matrix takes the mended path (every plain eigenvector solve has
// a zero last component), a repeated value a cluster, 1e300 beside 1e-300 the
// mend of V: the paths that change eigenvalues after the levels, whose bits
// values_only must keep.
TEST(ValuesOnly, KeepsTheBitsOfTheFullCallAndLeavesNoFactors)
{
    const std::vector<std::pair<std::string, hp_matrix>> cases = {
        {"random", to_hp(random_test_matrix(31, 12))},
        {"diagonal", {{3, 0, 0}, {0, 2, 0}, {0, 0, two_to(-2003)}}},
        {"repeated", {{1, 0, 1}, {0, 1, 1}, {1, 1, 0}}},
        {"wide", {{1, 2, 3}, {4, 5, 7}}},
        {"rank_one", {{1, 2}, {2, 4}}},
        // V made orthonormal, its values taken from A.
        {"large_and_small", {{1e300, 2}, {3, 1e-300}}},
    };
    svd_options values_only;
    values_only.values_only = true;
    for (const auto& [name, a] : cases) {
        hp_matrix s, u, v, s_alone, u_alone{{1}}, v_alone{{1}};
        svd_quality quality, quality_alone;
        compute_svd(a, s, u, v, quality, [](const svd_progress&) {});
        compute_svd(a, s_alone, u_alone, v_alone, quality_alone, [](const svd_progress&) {}, values_only);
        EXPECT_TRUE(same_bits(s_alone, s)) << name;
        EXPECT_TRUE(u_alone.empty() && v_alone.empty()) << name;
        EXPECT_EQ(quality_alone.unresolved, quality.unresolved) << name;
        EXPECT_TRUE(quality_alone.error_bounds.empty()) << name;
        EXPECT_TRUE(isnan(quality_alone.residual)) << name;

        hp_matrix s_plain, u_plain, v_plain;
        captured_output marks;
        compute_svd(a, s_plain, u_plain, v_plain, values_only);
        EXPECT_TRUE(same_bits(s_plain, s)) << name;
        EXPECT_TRUE(u_plain.empty() && v_plain.empty()) << name;
    }
}

} // namespace

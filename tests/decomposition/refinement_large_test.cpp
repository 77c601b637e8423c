// The refinement at order 200 on the program's random matrix: the contract at
// the working precision, and the singular values of an independent
// double-precision SVD.
#include "decomposition_testing.hpp"
#include "svd_refinement.hpp"

#include <gtest/gtest.h>

namespace {

using namespace decomposition_testing;

TEST(RefinementLarge, OrderTwoHundredMeetsTheContract)
{
    const std::size_t n = 200;
    const hp_matrix a = drawn_matrix(17, n, n);
    decomposition_detail::decomposition_context context;
    hp_matrix s, u, v;
    svd_quality quality;
    decomposition_detail::refined_svd(a, s, u, v, &quality, context, nullptr);
    EXPECT_FALSE(context.refinement_fell_back);
    EXPECT_LE(quality.residual, power_of_two(-4000));
    EXPECT_LE(quality.orthogonality_u, power_of_two(-4000));
    EXPECT_LE(quality.orthogonality_v, power_of_two(-4000));
    const test_support::oracle_svd oracle = test_support::double_precision_svd(random_test_matrix(17, n));
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_LE(quality.error_bounds[i], power_of_two(-4000) * s[0][0]);
        EXPECT_NEAR(s[i][i].convert_to<double>(), oracle.s[i], 1e-12 * oracle.s[0]) << "sigma " << i;
        if (i > 0) {
            EXPECT_LE(s[i][i], s[i - 1][i - 1]);
        }
    }
}

} // namespace

// The kernels that round: every result has the same bits whatever the number
// of OpenMP threads, since each cell is rounded by one thread in a fixed order.
// The kernels that only copy values (the transpose, the trailing block and P)
// have no rounding to order; their tests check every copied value.
#include "bit_identity.hpp"
#include "forced_team.hpp"
#include "test_matrices.hpp"

#include <gtest/gtest.h>

#include <omp.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace {

struct operands {
    hp_matrix m;
    hp_matrix other;
    hp_vector x;
};

operands random_operands(std::uint64_t n)
{
    operands o{random_matrix(n, 61), random_matrix(n, 62), random_vector(n, 63)};
    // Signed zeros and a zero pivot on the way, so that exchanges and signs are exercised too.
    o.m[0][0] = -0.0;
    o.m[n - 1][1] = 0.0;
    o.x[n - 1] = -0.0;
    return o;
}

hp_matrix as_matrix(const hp_vector& v)
{
    return hp_matrix{v};
}

struct kernel_case {
    std::string name;
    std::function<hp_matrix(const operands&)> run; // result folded into a matrix
};

// Shown by name, not as raw bytes, in test listings.
void PrintTo(const kernel_case& c, std::ostream* out) { *out << c.name; }

class RoundingKernel : public ::testing::TestWithParam<kernel_case> {};

// Order 7 splits unevenly over 2, 3 and most machines' core counts.
TEST_P(RoundingKernel, GivesIdenticalBitsForEveryTeamSize)
{
    const operands o = random_operands(7);
    hp_matrix single;
    {
        const forced_team one(1);
        single = GetParam().run(o);
    }
    ASSERT_FALSE(single.empty());
    for (int threads : every_team_size()) {
        const forced_team team(threads);
        ASSERT_EQ(omp_get_max_threads(), threads);
        EXPECT_TRUE(same_bits(GetParam().run(o), single)) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, RoundingKernel,
    ::testing::Values(
        kernel_case{"MatrixByMatrix",
                    [](const operands& o) { hp_matrix r; matrix_by_matrix(o.m, o.other, r); return r; }},
        kernel_case{"MatrixByVector",
                    [](const operands& o) { hp_vector y; matrix_by_vector(o.m, o.x, y); return as_matrix(y); }},
        kernel_case{"JordanGaussianTransform",
                    [](const operands& o) { hp_vector x; jordan_gaussian_transform(o.m, x); return as_matrix(x); }},
        kernel_case{"HermitianMatrix",
                    [](const operands& o) { hp_matrix h; get_hermitian_matrix(o.x, h); return h; }},
        kernel_case{"InverseDiagonalMatrix",
                    [](const operands& o) { hp_matrix r; get_inverse_diagonal_matrix(o.m, r); return r; }}),
    [](const auto& info) { return info.param.name; });

} // namespace

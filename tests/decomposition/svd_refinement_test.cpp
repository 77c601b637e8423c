// The decomposition by refinement: hard matrices with known singular values,
// agreement with the power method within both bounds, the fallback, the
// shapes and the bits for every thread count.
#include "decomposition_testing.hpp"
#include "forced_product_path.hpp"
#include "mpfr_matrix.hpp"
#include "numbers/mpfr_bridge.hpp"
#include "svd_refinement.hpp"

#include <Eigen/SVD>
#include <boost/multiprecision/eigen.hpp>
#include <boost/multiprecision/mpfr.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using decomposition_detail::decomposition_context;

struct refined {
    hp_matrix s, u, v;
    svd_quality quality;
    bool fell_back = false;
};

refined refine(const hp_matrix& a, int step_cap = 12)
{
    decomposition_context context;
    context.refinement_step_cap = step_cap;
    refined r;
    decomposition_detail::refined_svd(a, r.s, r.u, r.v, &r.quality, context, nullptr);
    r.fell_back = context.refinement_fell_back;
    return r;
}

// I - 2 w w^T / w^T w for integer w drawn from engine, at the working precision.
hp_matrix reflector(std::size_t n, std::mt19937_64& engine)
{
    std::vector<long> w(n);
    long norm = 0;
    for (auto& x : w) {
        x = static_cast<long>(engine() % 7) - 3;
        norm += x * x;
    }
    if (norm == 0) {
        w[0] = 1;
        norm = 1;
    }
    hp_matrix h = identity(n);
    const hp_float scale = hp_float(2) / norm;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            h[i][j] -= scale * (w[i] * w[j]);
    return h;
}

// A product of three reflectors: orthogonal to the working precision.
hp_matrix orthogonal(std::size_t n, std::uint64_t seed)
{
    std::mt19937_64 engine(seed);
    hp_matrix q = identity(n);
    for (int k = 0; k < 3; ++k) {
        hp_matrix product;
        matrix_by_matrix(q, reflector(n, engine), product);
        q = std::move(product);
    }
    return q;
}

// Q1 diag(sigma) Q2^T, m x n, whose singular values are sigma (decreasing,
// min(m, n) of them) to about 2^-4090 sigma_1.
hp_matrix with_singular_values(std::size_t m, std::size_t n, const hp_vector& sigma)
{
    const hp_matrix q1 = orthogonal(m, 11 + m), q2 = orthogonal(n, 29 + n);
    hp_matrix a(m, hp_vector(n));
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t k = 0; k < sigma.size(); ++k)
                a[i][j] += q1[i][k] * sigma[k] * q2[j][k];
    return a;
}

hp_matrix diagonal(std::size_t m, std::size_t n, const hp_vector& d)
{
    hp_matrix a(m, hp_vector(n));
    for (std::size_t k = 0; k < d.size(); ++k)
        a[k][k] = d[k];
    return a;
}

hp_vector powers_of_ten(std::initializer_list<int> exponents)
{
    hp_vector v;
    for (int e : exponents)
        v.push_back(pow(hp_float(10), e));
    return v;
}

// What every result of the refinement must be: its shapes, decreasing
// non-negative values, residual and orthogonality at 2^-4000 and the bounds
// finite.
void expect_contract(const hp_matrix& a, const refined& r)
{
    const std::size_t m = a.size(), n = m == 0 ? 0 : a[0].size(), k = std::min(m, n);
    ASSERT_EQ(r.s.size(), k);
    ASSERT_EQ(r.u.size(), m);
    ASSERT_EQ(r.v.size(), n);
    for (const auto& row : r.u) {
        ASSERT_EQ(row.size(), k);
    }
    for (const auto& row : r.v) {
        ASSERT_EQ(row.size(), k);
    }
    for (std::size_t i = 0; i < k; ++i) {
        EXPECT_GE(r.s[i][i], 0);
        if (i > 0) {
            EXPECT_LE(r.s[i][i], r.s[i - 1][i - 1]);
        }
        EXPECT_TRUE(isfinite(r.quality.error_bounds[i]));
    }
    EXPECT_LE(r.quality.residual, power_of_two(-4000));
    EXPECT_LE(r.quality.orthogonality_u, power_of_two(-4000));
    EXPECT_LE(r.quality.orthogonality_v, power_of_two(-4000));
}

struct known_case {
    std::string name;
    hp_matrix a;
    hp_vector sigma; // the exact singular values, decreasing
};

std::vector<known_case> known_cases()
{
    const hp_float tiny_gap = pow(hp_float(10), -1000);
    return {
        {"square_with_spread_values", with_singular_values(6, 6, vector_of({4, 3, 2.5, 1, 0.5, 0.125})),
         vector_of({4, 3, 2.5, 1, 0.5, 0.125})},
        {"tall", with_singular_values(7, 4, vector_of({3, 2, 1, 0.25})), vector_of({3, 2, 1, 0.25})},
        {"wide", with_singular_values(3, 5, vector_of({5, 1, 0.5})), vector_of({5, 1, 0.5})},
        {"diagonal_one_and_1e_minus_300", diagonal(2, 2, powers_of_ten({0, -300})), powers_of_ten({0, -300})},
        {"graded_by_1e_minus_300", with_singular_values(4, 4, powers_of_ten({0, -300, -600, -900})),
         powers_of_ten({0, -300, -600, -900})},
        {"repeated_value", with_singular_values(5, 5, vector_of({2, 2, 2, 1, 0.5})), vector_of({2, 2, 2, 1, 0.5})},
        {"cluster_within_1e_minus_1000",
         with_singular_values(5, 5, {hp_float(1) + 2 * tiny_gap, hp_float(1) + tiny_gap, hp_float(1), 0.5, 0.25}),
         {hp_float(1) + 2 * tiny_gap, hp_float(1) + tiny_gap, hp_float(1), 0.5, 0.25}},
        {"zero", hp_matrix(3, hp_vector(3)), vector_of({0, 0, 0})},
        {"rank_deficient_tall", with_singular_values(6, 4, vector_of({3, 1, 0, 0})), vector_of({3, 1, 0, 0})},
        {"rank_three_of_order_16",
         with_singular_values(16, 16, vector_of({4, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})),
         vector_of({4, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"rank_deficient_wide", with_singular_values(3, 6, vector_of({2, 0, 0})), vector_of({2, 0, 0})},
        {"one_by_one", matrix_of({{-3}}), vector_of({3})},
        {"entries_near_1e3000", with_singular_values(4, 4, powers_of_ten({3000, 2999, 2998, 2990})),
         powers_of_ten({3000, 2999, 2998, 2990})},
        {"values_beyond_the_range_of_double", with_singular_values(3, 3, powers_of_ten({2000, 0, -2000})),
         powers_of_ten({2000, 0, -2000})},
        {"entries_near_1e_minus_3000", with_singular_values(3, 3, powers_of_ten({-3000, -3001, -3010})),
         powers_of_ten({-3000, -3001, -3010})},
    };
}

class KnownSingularValues : public ::testing::TestWithParam<known_case> {};

TEST_P(KnownSingularValues, AreFoundToTheWorkingPrecisionWithinTheirBounds)
{
    const known_case& c = GetParam();
    const refined r = refine(c.a);
    EXPECT_FALSE(r.fell_back);
    expect_contract(c.a, r);
    const hp_float allowed = power_of_two(-4000) * c.sigma[0];
    for (std::size_t i = 0; i < c.sigma.size(); ++i) {
        const hp_float error = abs(r.s[i][i] - c.sigma[i]);
        EXPECT_LE(error, allowed) << "sigma " << i;
        // The sigma of the construction are exact to about 2^-4090 sigma_1.
        EXPECT_LE(error, r.quality.error_bounds[i] + power_of_two(-4080) * c.sigma[0]) << "sigma " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Refinement, KnownSingularValues, ::testing::ValuesIn(known_cases()),
                         [](const auto& info) { return info.param.name; });

// Kahan's matrix of order n, c about cos 1.2 and s = sqrt(1 - c^2): upper
// triangular with rows scaled by s^i, its last singular value tiny against
// the diagonal.
hp_matrix kahan(std::size_t n)
{
    const hp_float c = std::cos(1.2), s = sqrt(1 - c * c);
    hp_matrix k(n, hp_vector(n));
    for (std::size_t i = 0; i < n; ++i) {
        const hp_float row_scale = pow(s, static_cast<int>(i));
        k[i][i] = row_scale;
        for (std::size_t j = i + 1; j < n; ++j)
            k[i][j] = -c * row_scale;
    }
    return k;
}

// Row i of a random m x n matrix scaled by 10^(-step i).
hp_matrix row_graded(std::size_t m, std::size_t n, int step = 100)
{
    hp_matrix a = random_matrix(m, n, 12);
    for (std::size_t i = 0; i < m; ++i)
        for (auto& x : a[i])
            x *= pow(hp_float(10), -step * static_cast<int>(i));
    return a;
}

struct agreement_case {
    std::string name;
    hp_matrix a;
};

class PowerMethodAgreement : public ::testing::TestWithParam<agreement_case> {};

// Both methods bound their own errors: the values differ by at most the sum.
TEST_P(PowerMethodAgreement, WithinBothBounds)
{
    const hp_matrix& a = GetParam().a;
    const refined r = refine(a);
    EXPECT_FALSE(r.fell_back);
    expect_contract(a, r);
    hp_matrix s, u, v;
    svd_quality q;
    compute_svd(a, s, u, v, q, [](const svd_progress&) {});
    for (std::size_t i = 0; i < s.size(); ++i)
        EXPECT_LE(abs(r.s[i][i] - s[i][i]), r.quality.error_bounds[i] + q.error_bounds[i]) << "sigma " << i;
}

INSTANTIATE_TEST_SUITE_P(Refinement, PowerMethodAgreement,
                         ::testing::Values(agreement_case{"random_square", random_matrix(7, 7, 3)},
                                           agreement_case{"random_tall", random_matrix(9, 5, 4)},
                                           agreement_case{"random_wide", random_matrix(4, 8, 5)},
                                           agreement_case{"drawn_like_the_program", drawn_matrix(7, 10, 10)},
                                           agreement_case{"hilbert_of_order_8", hilbert(8)},
                                           agreement_case{"hilbert_of_order_12", hilbert(12)},
                                           agreement_case{"kahan_of_order_10", kahan(10)},
                                           agreement_case{"rows_graded_by_1e_minus_100", row_graded(6, 6)},
                                           agreement_case{"large_and_small_diagonal",
                                                          {{pow(hp_float(10), 300), 2}, {3, pow(hp_float(10), -300)}}},
                                           agreement_case{"signs_plus_minus", matrix_of({{1, -2}, {3, 4}})},
                                           agreement_case{"signs_minus_plus", matrix_of({{-1, 2}, {-3, -4}})},
                                           agreement_case{"signs_mixed", matrix_of({{-1, -2}, {3, -4}})}),
                         [](const auto& info) { return info.param.name; });

// The factors reach about n 2^-4096, well beyond the acceptance: for A of
// doubles, of 4096-bit entries, through a QR, and with a cluster (a second
// step at full precision and its stop test). A last step that loses bits
// passes the acceptance but not this.
class WorkingPrecision : public ::testing::TestWithParam<agreement_case> {};

TEST_P(WorkingPrecision, IsReachedByResidualAndOrthogonality)
{
    const hp_matrix& a = GetParam().a;
    const refined r = refine(a);
    EXPECT_FALSE(r.fell_back);
    const hp_float limit = power_of_two(-4080);
    EXPECT_LE(r.quality.residual, limit);
    EXPECT_LE(r.quality.orthogonality_u, limit);
    EXPECT_LE(r.quality.orthogonality_v, limit);
}

INSTANTIATE_TEST_SUITE_P(
    Refinement, WorkingPrecision,
    ::testing::Values(agreement_case{"doubles", random_matrix(30, 30, 21)},
                      agreement_case{"tall_doubles", random_matrix(36, 24, 22)},
                      agreement_case{"full_bits", with_singular_values(20, 20, powers_of_ten({2, 1, 0, -1, -2, -3, -4,
                                                                             -5, -6, -7, -8, -9, -10, -11, -12, -13,
                                                                             -14, -15, -16, -17}))},
                      agreement_case{"cluster", with_singular_values(12, 12, vector_of({3, 2, 2, 2, 2, 1, 1, 0.5, 0.5,
                                                                                        0.5, 0.25, 0.125}))}),
    [](const auto& info) { return info.param.name; });

// About 8,300 bits: a reference whose own error, about 2^-8300 sigma_1, lies
// far below what the refinement is asked for.
using reference_float =
    boost::multiprecision::number<boost::multiprecision::mpfr_float_backend<2500>, boost::multiprecision::et_off>;

// The singular values of a by Eigen's Jacobi SVD at the reference's bits.
hp_vector reference_singular_values(const hp_matrix& a)
{
    const auto m = static_cast<Eigen::Index>(a.size()), n = static_cast<Eigen::Index>(a[0].size());
    Eigen::Matrix<reference_float, Eigen::Dynamic, Eigen::Dynamic> x(m, n);
    for (Eigen::Index i = 0; i < m; ++i)
        for (Eigen::Index j = 0; j < n; ++j) {
            const mpfr_bridge::mpfr_view v(a[i][j]);
            mpfr_set(x(i, j).backend().data(), v.get(), MPFR_RNDN);
        }
    const Eigen::JacobiSVD<decltype(x)> svd(x);
    hp_vector sigma;
    for (Eigen::Index k = 0; k < svd.singularValues().size(); ++k)
        sigma.push_back(decomposition_detail::hp_float_of(svd.singularValues()(k).backend().data()));
    return sigma;
}

hp_matrix transposed(const hp_matrix& a)
{
    hp_matrix t(a[0].size(), hp_vector(a.size()));
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < a[0].size(); ++j)
            t[j][i] = a[i][j];
    return t;
}

struct hard_case {
    std::string name;
    hp_matrix a;
    hp_vector sigma;         // exact singular values; empty: the reference's
    int relative_digits = 0; // every sigma_i to this many digits, where the data determine them
};

hard_case with_reference(std::string name, hp_matrix a, int relative_digits = 0)
{
    hp_vector sigma = reference_singular_values(a);
    return {std::move(name), std::move(a), std::move(sigma), relative_digits};
}

// [[1e300, 2], [3, 1e-300]] with the signs of the bits of k: D B D with B
// well conditioned, so both values are determined to every digit.
hp_matrix graded_two_by_two(int k)
{
    hp_matrix a = {{pow(hp_float(10), 300), 2}, {3, pow(hp_float(10), -300)}};
    for (int bit = 0; bit < 4; ++bit)
        if ((k >> bit & 1) != 0)
            a[bit / 2][bit % 2] = -a[bit / 2][bit % 2];
    return a;
}

std::vector<hard_case> hard_cases()
{
    const hp_float gap = pow(hp_float(10), -1000);
    hp_vector cluster;
    for (int k = 9; k >= 0; --k)
        cluster.push_back(1 + k * gap);
    cluster.push_back(0.5);
    cluster.push_back(0.25);
    const hp_float pair_gap = pow(hp_float(10), -600);
    std::vector<hard_case> cases = {
        {"diagonal_one_and_1e_minus_603", diagonal(2, 2, powers_of_ten({0, -603})), powers_of_ten({0, -603}), 1230},
        {"diagonal_1e2500_and_1e_minus_2500", diagonal(2, 2, powers_of_ten({2500, -2500})),
         powers_of_ten({2500, -2500}), 1230},
        with_reference("ones_with_1e_minus_700_added", {{1, 1}, {1, 1 + pow(hp_float(10), -700)}}),
        with_reference("rows_graded_by_1e_minus_100", row_graded(6, 6), 1200),
        with_reference("columns_graded_by_1e_minus_100", transposed(row_graded(6, 6)), 1200),
        with_reference("tall_rows_graded_by_1e_minus_100", row_graded(8, 5), 1200),
        with_reference("wide_rows_graded_by_1e_minus_100", row_graded(5, 8), 1200),
        // Values below 2^-4000 sigma_1 that the data determine to every digit.
        with_reference("rows_graded_by_1e_minus_500", row_graded(4, 4, 500), 1200),
        with_reference("columns_graded_by_1e_minus_500", transposed(row_graded(4, 4, 500)), 1200),
        with_reference("tall_rows_graded_by_1e_minus_500", row_graded(5, 3, 500), 1200),
        with_reference("large_and_small_diagonal_with_ones", {{pow(hp_float(10), 300), 1}, {1, pow(hp_float(10), -300)}}),
        {"pair_1e_minus_600_apart", with_singular_values(4, 4, {1 + pair_gap, hp_float(1), 0.5, 0.25}),
         {1 + pair_gap, hp_float(1), 0.5, 0.25}},
        {"ten_values_within_1e_minus_1000", with_singular_values(12, 12, cluster), cluster},
        with_reference("hilbert_of_order_12", hilbert(12)),
        with_reference("kahan_of_order_12", kahan(12)),
    };
    for (int k = 0; k < 16; ++k)
        cases.push_back(with_reference("graded_two_by_two_signs_" + std::to_string(k), graded_two_by_two(k), 1230));
    return cases;
}

class HardMatrices : public ::testing::TestWithParam<hard_case> {};

TEST_P(HardMatrices, MeetTheContractAndTheReferenceWithinTheirBounds)
{
    const hard_case& c = GetParam();
    const refined r = refine(c.a);
    EXPECT_FALSE(r.fell_back);
    expect_contract(c.a, r);
    // The reference's own error, or the construction's (about 2^-4090 sigma_1).
    const hp_float slack = (c.relative_digits > 0 ? power_of_two(-8000) : power_of_two(-4080)) * c.sigma[0];
    for (std::size_t i = 0; i < c.sigma.size(); ++i) {
        const hp_float error = abs(r.s[i][i] - c.sigma[i]);
        EXPECT_LE(error, power_of_two(-4000) * c.sigma[0]) << "sigma " << i;
        EXPECT_LE(error, r.quality.error_bounds[i] + slack) << "sigma " << i;
        if (c.relative_digits > 0) {
            EXPECT_LE(error, pow(hp_float(10), -c.relative_digits) * c.sigma[i]) << "sigma " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Refinement, HardMatrices, ::testing::ValuesIn(hard_cases()),
                         [](const auto& info) { return info.param.name; });

// X Y^T for integer X, Y of order n x r: a zero cluster of n - r values whose
// block leaves few unit vectors to complete its left factor from.
hp_matrix integer_product(std::size_t n, std::size_t r, std::uint64_t seed)
{
    std::mt19937_64 engine(seed);
    std::vector<std::vector<long>> x(n, std::vector<long>(r)), y(n, std::vector<long>(r));
    for (auto* m : {&x, &y})
        for (auto& row : *m)
            for (auto& e : row)
                e = static_cast<long>(engine() % 19) - 9;
    hp_matrix a(n, hp_vector(n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            long sum = 0;
            for (std::size_t k = 0; k < r; ++k)
                sum += x[i][k] * y[j][k];
            a[i][j] = sum;
        }
    return a;
}

TEST(Refinement, CompletesALargeZeroCluster)
{
    const hp_matrix a = integer_product(40, 8, 3);
    const refined r = refine(a);
    EXPECT_FALSE(r.fell_back);
    expect_contract(a, r);
    for (std::size_t i = 8; i < 40; ++i)
        EXPECT_LE(r.s[i][i], power_of_two(-4000) * r.s[0][0]);
}

TEST(Refinement, SignsAreThePowerMethods)
{
    const hp_matrix a = random_matrix(6, 6, 8);
    const refined r = refine(a);
    hp_matrix s, u, v;
    compute_svd(a, s, u, v, svd_options{});
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_GT(r.v[5][k], 0);
        EXPECT_LE(abs(r.u[0][k] - u[0][k]), power_of_two(-3000)) << "column " << k;
    }
}

// Each path with work enough for a parallel region: the refinement, its
// Jacobi finish on A V, the Jacobi on graded rows, square and tall (through
// the QR), and a zero cluster's block Jacobi; on every product path, whose
// exact dot products run on IFMA digits or GMP's limbs.
TEST(Refinement, BitsDoNotDependOnTheThreadCountOrTheProductPath)
{
    hp_vector spread;
    for (int k = 0; k < 24; ++k)
        spread.push_back(pow(hp_float(10), -10 * k));
    const std::vector<std::pair<std::string, hp_matrix>> cases = {
        {"random", random_matrix(12, 9, 6)},
        {"values_spanning_1e_minus_230", with_singular_values(24, 24, spread)},
        {"rows_graded_by_1e_minus_100", row_graded(24, 24)},
        {"tall_rows_graded_by_1e_minus_100", row_graded(30, 20)},
        {"rank_six_of_order_30", integer_product(30, 6, 5)},
    };
    for (const auto& [name, a] : cases) {
        refined first;
        {
            const thread_count threads(1);
            first = refine(a);
        }
        for (const auto path : every_product_path()) {
            const forced_product_path forced(path);
            const thread_count threads(4);
            const refined r = refine(a);
            const std::string what = name + " on " + product_path_name(path);
            EXPECT_FALSE(r.fell_back) << what;
            EXPECT_TRUE(first.u == r.u) << what;
            EXPECT_TRUE(first.v == r.v) << what;
            EXPECT_TRUE(first.s == r.s) << what;
        }
    }
}

// Without a step the check cannot pass: the call gives the power method's result.
TEST(Refinement, FallsBackToThePowerMethodWhenTheStepsRunOut)
{
    const hp_matrix a = random_matrix(5, 4, 7);
    const refined r = refine(a, 0);
    EXPECT_TRUE(r.fell_back);
    hp_matrix s, u, v;
    svd_quality q;
    compute_svd(a, s, u, v, q, [](const svd_progress&) {});
    EXPECT_TRUE(r.s == s);
    EXPECT_TRUE(r.u == u);
    EXPECT_TRUE(r.v == v);
}

TEST(Refinement, IsChosenByTheOptionAndGivesEmptyFactorsForEmptyMatrices)
{
    svd_options options;
    options.method = svd_method::refinement;
    hp_matrix s, u, v;
    compute_svd(hp_matrix(3, hp_vector()), s, u, v, options);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(u.size(), 3u);
    EXPECT_TRUE(v.empty());
    const hp_matrix a = with_singular_values(4, 4, vector_of({3, 2, 1, 0.5}));
    svd_quality q;
    compute_svd(a, s, u, v, q, [](const svd_progress&) {}, options);
    EXPECT_LE(q.residual, power_of_two(-4000));
    EXPECT_LE(abs(s[3][3] - 0.5), power_of_two(-4000));
}

} // namespace

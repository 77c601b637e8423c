// compute_svd with its quality on matrices that break the plain method:
// repeated, zero and tiny singular values, eigenvectors with a zero last
// component, rectangular shapes and magnitudes far from one. Each case is
// checked by the properties of a decomposition and by its bounds containing
// the exact singular values.
#include "decomposition.hpp"
#include "decomposition_testing.hpp"
#include "bit_identity.hpp"
#include "error_bounds.hpp"
#include "run_program.hpp"

#include <boost/multiprecision/cpp_bin_float.hpp>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace decomposition_testing;
using test_support::double_precision_svd;

std::size_t columns_of(const hp_matrix& a) { return a.empty() ? 0 : a[0].size(); }

hp_matrix transpose_of(const hp_matrix& a)
{
    hp_matrix t(columns_of(a), hp_vector(a.size()));
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < a[i].size(); ++j)
            t[j][i] = a[i][j];
    return t;
}

// Products of any shape, rounded to nearest in plain hp_float arithmetic.
hp_matrix times(const hp_matrix& a, const hp_matrix& b)
{
    hp_matrix p(a.size(), hp_vector(columns_of(b)));
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < columns_of(b); ++j)
            for (std::size_t l = 0; l < b.size(); ++l)
                p[i][j] += a[i][l] * b[l][j];
    return p;
}

hp_float largest_entry(const hp_matrix& a)
{
    hp_float m = 0;
    for (const auto& row : a)
        for (const auto& x : row)
            m = std::max(m, hp_float(abs(x)));
    return m;
}

// The product of the reflectors I - w w^T / 8 (|w|^2 = 16): exactly orthogonal.
hp_matrix reflector_product(const int (&reflectors)[3][8])
{
    hp_matrix q = identity(8);
    for (const auto& w : reflectors) {
        hp_matrix h = identity(8);
        for (std::size_t i = 0; i < 8; ++i)
            for (std::size_t j = 0; j < 8; ++j)
                h[i][j] -= hp_float(w[i] * w[j]) / 8;
        q = times(q, h);
    }
    return q;
}

// A = Q diag(d) with the exactly orthogonal Q of with_eigenvalues: every entry
// exact, and the singular values exactly |d|, in any basis but the unit one.
hp_matrix with_singular_values(const hp_vector& d)
{
    const int reflectors[3][8] = {
        {3, 1, 1, 1, 1, 1, 1, 1},
        {1, -1, 3, 1, -1, 1, 1, -1},
        {1, 1, -1, 1, 3, -1, 1, 1},
    };
    hp_matrix q = reflector_product(reflectors);
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t j = 0; j < 8; ++j)
            q[i][j] *= d[j];
    return q;
}

// The singular values of a as the double oracle gives them, for any shape:
// a padded with zeros to a square has the same ones and some zeros more.
hp_vector oracle_singular_values(const hp_matrix& a)
{
    const std::size_t n = std::max(a.size(), columns_of(a));
    double_matrix padded(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < a[i].size(); ++j)
            padded[i][j] = a[i][j].convert_to<double>();
    const auto s = double_precision_svd(padded).s;
    hp_vector r;
    for (std::size_t k = 0; k < std::min(a.size(), columns_of(a)); ++k)
        r.push_back(s[k]);
    return r;
}

// sigma of [[a, b], [c, d]] in closed form: sigma^2 = (f +- sqrt(f^2 - 4 det^2)) / 2, f = ||A||_F^2.
hp_vector two_by_two_singular_values(const hp_matrix& a)
{
    const hp_float f = a[0][0] * a[0][0] + a[0][1] * a[0][1] + a[1][0] * a[1][0] + a[1][1] * a[1][1];
    const hp_float det = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    const hp_float root = sqrt(f * f - 4 * det * det);
    return {sqrt((f + root) / 2), abs(det) / sqrt((f + root) / 2)};
}

struct matrix_case {
    std::string name;
    hp_matrix a;
    // The exact singular values (exact: the bound must contain them), or
    // ones computed in hp_float (rounded: allowed 2^-4080 sigma_1 more), or
    // the double oracle's (checked to 1e-13 sigma_1, the bound not against them).
    hp_vector sigma;
    enum { exact, rounded, oracle } reference = exact;
};

void PrintTo(const matrix_case& c, std::ostream* out) { *out << c.name; }

hp_matrix permutation_4()
{
    hp_matrix p(4, hp_vector(4));
    p[0][2] = p[1][0] = p[2][3] = p[3][1] = 1;
    return p;
}

hp_matrix random_rectangle(std::size_t rows, std::size_t cols, unsigned seed)
{
    return drawn_matrix(seed, rows, cols);
}

hp_matrix scaled(hp_matrix a, int e)
{
    for (auto& row : a)
        for (auto& x : row)
            x = ldexp(x, e);
    return a;
}

hp_vector scaled(hp_vector v, int e)
{
    for (auto& x : v)
        x = ldexp(x, e);
    return v;
}

// diag(B, B): every singular value twice, and the level that finds the second
// copy leaves it unrefined (its refinement runs off and the power iteration's
// 1e-21 decides), so the copies differ by far more than rounding.
hp_matrix block_duplicate()
{
    const hp_matrix b = drawn_matrix(3, 3, 3);
    hp_matrix a(6, hp_vector(6));
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            a[i][j] = a[i + 3][j + 3] = b[i][j];
    return a;
}

// Column j scaled by 2^-60j: eigenvalues of A^T A from 1 down to 1e-146, each
// level's matrix far below the absolute tolerances unless it is scaled.
hp_matrix graded_columns()
{
    hp_matrix w = drawn_matrix(12, 5, 5);
    for (auto& row : w)
        for (std::size_t j = 0; j < 5; ++j)
            row[j] = ldexp(row[j], -60 * static_cast<int>(j));
    return w;
}

hp_matrix decimal_matrix()
{
    return {{hp_float("0.1"), hp_float("0.2")}, {hp_float("0.3"), hp_float("0.7")}};
}

std::vector<matrix_case> matrix_cases()
{
    const hp_float r2 = sqrt(hp_float(2));
    const hp_matrix random_3x3 = drawn_matrix(77, 3, 3);
    const hp_vector random_3x3_sigma = oracle_singular_values(random_3x3);
    std::vector<matrix_case> cases = {
        {"identity", identity(3), vector_of({1, 1, 1})},
        // The eigenvectors e_1 and e_2 of A^T A have a zero last component:
        // the plain solve gave S = 3, 2, 2.
        {"diagonal_3_2_1", matrix_of({{3, 0, 0}, {0, 2, 0}, {0, 0, 1}}), vector_of({3, 2, 1})},
        {"diagonal_with_repeats_and_zeros", matrix_of({{2, 0, 0, 0, 0}, {0, -2, 0, 0, 0}, {0, 0, 0, 0, 0},
                                                        {0, 0, 0, 5, 0}, {0, 0, 0, 0, 0}}),
         vector_of({5, 2, 2, 0, 0})},
        {"permutation", permutation_4(), vector_of({1, 1, 1, 1})},
        {"rank_one", matrix_of({{1, 2}, {2, 4}}), vector_of({5, 0})},
        {"rank_one_of_order_3", matrix_of({{1, 2, 3}, {2, 4, 6}, {3, 6, 9}}), vector_of({14, 0, 0})},
        {"zero", matrix_of({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}), vector_of({0, 0, 0})},
        {"zero_wide", matrix_of({{0, 0, 0}, {0, 0, 0}}), vector_of({0, 0})},
        {"rotation_times_root_two", matrix_of({{1, 1}, {-1, 1}}), {r2, r2}, matrix_case::rounded},
        {"distinct_in_a_rotated_basis",
         with_singular_values(vector_of({7, -5, 3.5, 2, 1.25, 1, 0.5, 0.125})),
         vector_of({7, 5, 3.5, 2, 1.25, 1, 0.5, 0.125})},
        {"repeated_and_zero_in_a_rotated_basis", with_singular_values(vector_of({3, 0, -3, 1, 3, 0, 1, 0.5})),
         vector_of({3, 3, 3, 1, 1, 0.5, 0, 0})},
        {"hilbert_of_order_8", hilbert(8), oracle_singular_values(hilbert(8)), matrix_case::oracle},
        {"random_7x3", random_rectangle(7, 3, 5), oracle_singular_values(random_rectangle(7, 3, 5)),
         matrix_case::oracle},
        {"random_3x7", random_rectangle(3, 7, 6), oracle_singular_values(random_rectangle(3, 7, 6)),
         matrix_case::oracle},
        {"magnitudes_from_1e_minus_300_to_1e300", matrix_of({{1e300, 0, 0}, {0, 1e-300, 0}, {0, 0, 1}}),
         vector_of({1e300, 1, 1e-300})},
        {"magnitudes_1e300_in_a_rotated_basis",
         with_singular_values(vector_of({1e300, 3e299, 1e299, 1e298, 5e297, 2e297, 1e297, 1e296})),
         vector_of({1e300, 3e299, 1e299, 1e298, 5e297, 2e297, 1e297, 1e296})},
        {"magnitudes_1e_minus_300_in_a_rotated_basis",
         with_singular_values(vector_of({1e-300, 3e-301, 1e-301, 1e-302, 5e-303, 2e-303, 1e-303, 1e-304})),
         vector_of({1e-300, 3e-301, 1e-301, 1e-302, 5e-303, 2e-303, 1e-303, 1e-304})},
        // 2^5000 and 2^-5000 leave the range of a double, and their squares in
        // A^T A would leave the one of hp_float without the scaling.
        {"beyond_a_double_above", scaled(random_3x3, 9000), scaled(random_3x3_sigma, 9000),
         matrix_case::oracle},
        {"beyond_a_double_below", scaled(random_3x3, -9000), scaled(random_3x3_sigma, -9000),
         matrix_case::oracle},
        {"copies_left_unrefined_by_their_level", block_duplicate(), oracle_singular_values(block_duplicate()),
         matrix_case::oracle},
        {"graded_columns", graded_columns(), oracle_singular_values(graded_columns()), matrix_case::oracle},
        {"decimal_entries", decimal_matrix(), two_by_two_singular_values(decimal_matrix()),
         matrix_case::rounded},
    };
    return cases;
}

struct thin_result {
    hp_matrix s, u, v;
    svd_quality quality;
};

thin_result decompose(const hp_matrix& a)
{
    thin_result r;
    compute_svd(a, r.s, r.u, r.v, r.quality, [](const svd_progress&) {});
    return r;
}

class EveryMatrix : public ::testing::TestWithParam<matrix_case> {};

TEST_P(EveryMatrix, DecomposesToWorkingPrecisionWithOrthonormalFactors)
{
    const auto& c = GetParam();
    const std::size_t m = c.a.size(), n = columns_of(c.a), k = std::min(m, n);
    const auto r = decompose(c.a);

    ASSERT_EQ(r.s.size(), k);
    ASSERT_EQ(r.u.size(), m);
    ASSERT_EQ(r.v.size(), n);
    for (const auto& row : r.s)
        ASSERT_EQ(row.size(), k);
    for (const auto& row : r.u)
        ASSERT_EQ(row.size(), k);
    for (const auto& row : r.v)
        ASSERT_EQ(row.size(), k);
    for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t j = 0; j < k; ++j) {
            if (i != j) {
                EXPECT_TRUE(r.s[i][j] == 0 && !signbit(r.s[i][j])) << "S[" << i << "][" << j << "]";
            }
        }
        EXPECT_GE(r.s[i][i], 0) << i;
        if (i + 1 < k) {
            EXPECT_GE(r.s[i][i], r.s[i + 1][i + 1]) << "order at " << i;
        }
    }

    const hp_float tolerance("1e-1200");
    const hp_float scale = largest_entry(c.a);
    const hp_float residual = max_abs_difference(times(times(r.u, r.s), transpose_of(r.v)), c.a);
    EXPECT_LE(residual, tolerance * scale) << "residual 2^" << ilogb(residual / scale);
    const hp_float eta_u = max_abs_difference(times(transpose_of(r.u), r.u), identity(k));
    const hp_float eta_v = max_abs_difference(times(transpose_of(r.v), r.v), identity(k));
    EXPECT_LE(eta_u, tolerance);
    EXPECT_LE(eta_v, tolerance);

    EXPECT_LE(r.quality.residual, tolerance);
    EXPECT_LE(r.quality.orthogonality_u, tolerance);
    EXPECT_LE(r.quality.orthogonality_v, tolerance);
    // The reported figures bound the measured ones (which carry a rounding of
    // their own of a few units of 2^-4096).
    EXPECT_LE(residual, (r.quality.residual + power_of_two(-4080)) * scale);
    EXPECT_LE(eta_u, r.quality.orthogonality_u + power_of_two(-4080));
    EXPECT_LE(eta_v, r.quality.orthogonality_v + power_of_two(-4080));
}

TEST_P(EveryMatrix, SingularValuesLieWithinTheirBounds)
{
    const auto& c = GetParam();
    const std::size_t k = std::min(c.a.size(), columns_of(c.a));
    const auto r = decompose(c.a);
    ASSERT_EQ(r.quality.error_bounds.size(), k);
    const hp_float sigma_1 = c.sigma.empty() ? hp_float(0) : c.sigma[0];
    for (std::size_t i = 0; i < k; ++i) {
        const hp_float& b = r.quality.error_bounds[i];
        const hp_float error = abs(r.s[i][i] - c.sigma[i]);
        EXPECT_GE(b, 0) << i;
        EXPECT_LE(b, hp_float("1e-1200") * sigma_1) << "bound " << i << " too loose to be of use";
        switch (c.reference) {
        case matrix_case::exact:
            EXPECT_LE(error, b) << "sigma_" << i << " outside its bound";
            break;
        case matrix_case::rounded:
            EXPECT_LE(error, b + power_of_two(-4080) * sigma_1) << "sigma_" << i << " outside its bound";
            break;
        case matrix_case::oracle:
            EXPECT_LE(error, hp_float(1e-13) * sigma_1) << "sigma_" << i << " against the oracle";
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EveryMatrix, ::testing::ValuesIn(matrix_cases()),
                         [](const auto& info) { return info.param.name; });

// Singular values at 8192 bits by one-sided Jacobi on the columns: a
// reference of its own, whose error (a few units of 2^-8192 sigma_1) lies far
// below every bound it is held against.
using wide_float = boost::multiprecision::number<
    boost::multiprecision::backends::cpp_bin_float<8192, boost::multiprecision::backends::digit_base_2, void,
                                                   std::int32_t, -100000, 100000>,
    boost::multiprecision::et_off>;

std::vector<wide_float> wide_singular_values(const hp_matrix& a)
{
    const hp_matrix tall = a.size() < columns_of(a) ? transpose_of(a) : a;
    const std::size_t m = tall.size(), n = columns_of(tall);
    std::vector<std::vector<wide_float>> c(n, std::vector<wide_float>(m));
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j)
            c[j][i] = wide_float(tall[i][j]);
    const auto dot = [m](const std::vector<wide_float>& x, const std::vector<wide_float>& y) {
        wide_float sum = 0;
        for (std::size_t i = 0; i < m; ++i)
            sum += x[i] * y[i];
        return sum;
    };
    for (bool rotated = true; rotated;) {
        rotated = false;
        for (std::size_t p = 0; p + 1 < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) {
                const wide_float alpha = dot(c[p], c[p]), beta = dot(c[q], c[q]), gamma = dot(c[p], c[q]);
                if (abs(gamma) <= ldexp(sqrt(alpha * beta), -8150))
                    continue;
                rotated = true;
                const wide_float zeta = (beta - alpha) / (2 * gamma);
                const wide_float t = (zeta >= 0 ? 1 : -1) / (abs(zeta) + sqrt(1 + zeta * zeta));
                const wide_float cs = 1 / sqrt(1 + t * t), sn = cs * t;
                for (std::size_t i = 0; i < m; ++i) {
                    const wide_float x = c[p][i], y = c[q][i];
                    c[p][i] = cs * x - sn * y;
                    c[q][i] = sn * x + cs * y;
                }
            }
    }
    std::vector<wide_float> sigma;
    for (const auto& column : c)
        sigma.push_back(sqrt(dot(column, column)));
    std::sort(sigma.rbegin(), sigma.rend());
    return sigma;
}

// Q1 diag(d) Q2^T with Q1 the Q of with_singular_values and Q2 another
// product of three exact reflectors: for d of few significant bits every
// entry is exact, and the singular vectors lie in no unit direction.
hp_matrix in_two_rotated_bases(const hp_vector& d)
{
    const int reflectors[3][8] = {
        {1, 1, 1, 1, 1, 1, 3, 1},
        {-1, 1, 1, -1, 1, 3, 1, 1},
        {1, 3, -1, 1, 1, -1, 1, -1},
    };
    hp_matrix q = reflector_product(reflectors);
    return times(with_singular_values(d), transpose_of(q));
}

// sigma_1 = 1 + 2^e and sigma_2 = 1, then halving values.
hp_matrix pair_apart_by(int e)
{
    hp_vector d = vector_of({1, 1, 0.5, 0.25, 0.125, 0.0625, 0.03125, 0.015625});
    d[0] += power_of_two(e);
    return in_two_rotated_bases(d);
}

// Row i of a well-conditioned m x n matrix scaled by 10^(-decades i).
hp_matrix rows_graded(std::size_t m, std::size_t n, int decades)
{
    hp_matrix a = random_matrix(m, n, 12);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (auto& x : a[i])
            x *= pow(hp_float(10), -decades * static_cast<int>(i));
    return a;
}

hp_matrix rows_graded_by_1e_minus_100(std::size_t m, std::size_t n) { return rows_graded(m, n, 100); }

struct contract_case {
    std::string name;
    hp_matrix a;
    std::vector<bool> unresolved;
};

void PrintTo(const contract_case& c, std::ostream* out) { *out << c.name; }

// Matrices whose plain eigenvector solves leave V short of orthonormal: a
// last component 1e-300 of the largest (its solve divides by a nearly
// singular leading block), values closer than 2^-96 of their size (each
// vector off by the rounding over the gap, towards the other), and a graded
// matrix whose deep levels find their eigenvalues inexactly; and one whose U
// falls short.
std::vector<contract_case> contract_cases()
{
    return {
        {"large_and_small_entries", matrix_of({{1e300, 2}, {3, 1e-300}}), {false, false}},
        // sigma_2 = 7.8e-317, below 2^-2000 sigma_1: 0, and flagged.
        {"large_and_small_symmetric", matrix_of({{1e300, 1}, {1, 1e-300}}), {false, true}},
        {"pair_2_to_minus_200_apart", pair_apart_by(-200), std::vector<bool>(8, false)},
        {"pair_1e_minus_600_apart", pair_apart_by(-1993), std::vector<bool>(8, false)},
        // V orthonormal, but U = A V S^-1 not: the rounding of A^T A over
        // sigma_7 sigma_8 = 2^-107.
        {"values_2_to_minus_44_and_minus_63",
         in_two_rotated_bases(vector_of({1, 0.5, 0.25, 0.125, 0x1p-10, 0x1p-20, 0x1p-44, 0x1p-63})),
         std::vector<bool>(8, false)},
        {"rows_graded_by_1e_minus_100", rows_graded_by_1e_minus_100(6, 6), std::vector<bool>(6, false)},
        {"columns_graded_by_1e_minus_100", transpose_of(rows_graded_by_1e_minus_100(6, 6)),
         std::vector<bool>(6, false)},
        {"wide_rows_graded_by_1e_minus_100", rows_graded_by_1e_minus_100(4, 7), std::vector<bool>(4, false)},
        // The levels below sigma_9 found no eigenvalue of A^T A: each vector is
        // the largest one in the complement of those before it.
        {"rows_graded_by_1e_minus_48_of_order_12", rows_graded(12, 12, 48), std::vector<bool>(12, false)},
    };
}

class PowerContract : public ::testing::TestWithParam<contract_case> {};

// U and V orthonormal to working precision, every bound holding for the
// reference values, each value within the rounding of A^T A (about
// 2^-4096 sigma_1^2 / sigma_i) and the unresolved zeros flagged.
TEST_P(PowerContract, FactorsAreOrthonormalAndTheBoundsHold)
{
    const auto& c = GetParam();
    const std::size_t k = std::min(c.a.size(), columns_of(c.a));
    const auto r = decompose(c.a);
    const auto sigma = wide_singular_values(c.a);
    const hp_float limit = power_of_two(-4000);
    EXPECT_LE(max_abs_difference(times(transpose_of(r.u), r.u), identity(k)), limit);
    EXPECT_LE(max_abs_difference(times(transpose_of(r.v), r.v), identity(k)), limit);
    EXPECT_LE(r.quality.orthogonality_u, limit);
    EXPECT_LE(r.quality.orthogonality_v, limit);
    EXPECT_EQ(r.quality.unresolved, c.unresolved);
    for (std::size_t i = 0; i < k; ++i) {
        const wide_float error = abs(wide_float(r.s[i][i]) - sigma[i]);
        EXPECT_LE(error, wide_float(r.quality.error_bounds[i])) << "sigma_" << i << " outside its bound";
        if (!c.unresolved[i]) {
            EXPECT_LE(error, ldexp(sigma[0] * sigma[0] / sigma[i], -4000)) << "sigma_" << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PowerContract, ::testing::ValuesIn(contract_cases()),
                         [](const auto& info) { return info.param.name; });

// The measure named in the program's JSON, as a number.
hp_float json_measure(const std::string& json, const std::string& name)
{
    const std::string key = "\"" + name + "\": \"";
    const std::size_t at = json.find(key);
    if (at == std::string::npos)
        return std::numeric_limits<hp_float>::quiet_NaN();
    const std::size_t from = at + key.size();
    return hp_float(json.substr(from, json.find('"', from) - from));
}

// As a user meets it: the power method's JSON for 1e300 beside 1e-300, whose
// V was off I by 3.2e-934 (and the residual by 6.4e-635), states both factors
// orthonormal and the residual at working precision.
TEST(PowerContractProgram, StatesOrthonormalFactorsForLargeBesideSmallEntries)
{
    const std::string file = ::testing::TempDir() + "large_beside_small.txt";
    {
        std::ofstream out(file);
        out << "1e300 2\n3 1e-300\n";
    }
    test_support::program_options options;
    options.arguments = {"--method", "power", "--format", "json", "--quiet", file};
    const auto result = test_support::run_program(SVD_PROGRAM, "", options);
    ASSERT_TRUE(result.exited && result.exit_status == 0) << result.standard_error;
    for (const char* measure : {"residual", "orthogonality_u", "orthogonality_v"})
        EXPECT_LE(json_measure(result.standard_output, measure), power_of_two(-4000)) << measure;
    std::remove(file.c_str());
}

// The mended paths (clusters, the zero eigenspace, completed U, V solved
// again and made orthonormal, the bounds) split their work over threads too,
// and must keep the bits. The diagonal
// matrix of order 16 has its eigenvectors solved several at once, and every
// solve but one misses (each e_k with k < 15 has last component 0), so the
// misses found by the solving threads must reach the eigenspace solves.
TEST(EveryMatrixThreads, MendedPathsGiveTheSameBitsOnOneThreadAndOnSeveral)
{
    hp_matrix diagonal(16, hp_vector(16, hp_float(0)));
    for (std::uint64_t k = 0; k < 16; ++k)
        diagonal[k][k] = static_cast<int>((5 * k) % 16 + 1); // 1 ... 16, shuffled
    for (const hp_matrix& a :
         {with_singular_values(vector_of({3, 0, -3, 1, 3, 0, 1, 0.5})), diagonal, rows_graded_by_1e_minus_100(6, 6)}) {
        const int threads = omp_get_max_threads();
        omp_set_num_threads(1);
        const auto one = decompose(a);
        omp_set_num_threads(3);
        const auto several = decompose(a);
        omp_set_num_threads(threads);
        EXPECT_TRUE(same_bits(one.s, several.s)) << "order " << a.size();
        EXPECT_TRUE(same_bits(one.u, several.u)) << "order " << a.size();
        EXPECT_TRUE(same_bits(one.v, several.v)) << "order " << a.size();
        EXPECT_TRUE(same_bits(one.quality.error_bounds, several.quality.error_bounds)) << "order " << a.size();
        EXPECT_TRUE(same_bits(one.quality.residual, several.quality.residual)) << "order " << a.size();
    }
    const hp_matrix s = decompose(diagonal).s;
    ASSERT_EQ(s.size(), 16u);
    for (std::uint64_t k = 0; k < 16; ++k)
        EXPECT_TRUE(s[k][k] == static_cast<int>(16 - k)) << "singular value " << k;
}

// The observer replaces the marks and hears of every level, every
// eigenvector solve and the bounds, in that order, with work that only grows
// and ends complete; the total foreseen at the start is the one reached,
// within the error of a guess of the passes.
TEST(EveryMatrixProgress, ObserverHearsEachLevelEachSolveAndTheBoundsInsteadOfTheMarks)
{
    for (const auto& [rows, cols] : {std::pair{6, 6}, std::pair{7, 4}, std::pair{3, 5}, std::pair{24, 24}}) {
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
        const hp_matrix a = drawn_matrix(31, rows, cols);
        const std::uint64_t k = std::min(rows, cols);
        std::vector<svd_progress> heard;
        thin_result r;
        captured_output output;
        compute_svd(a, r.s, r.u, r.v, r.quality, [&](const svd_progress& p) { heard.push_back(p); });
        EXPECT_EQ(output.text(), "");
        // The start, k - 1 deflations, k solves, the bounds and the end.
        ASSERT_EQ(heard.size(), 2 * k + 2);
        for (std::size_t i = 0; i < heard.size(); ++i) {
            const svd_phase expected = i < k ? svd_phase::levels
                                       : i < 2 * k ? svd_phase::eigenvectors
                                                   : svd_phase::bounds;
            EXPECT_EQ(heard[i].phase, expected) << i;
            EXPECT_EQ(heard[i].levels, k);
            EXPECT_EQ(heard[i].level, std::min<std::uint64_t>(i, k)) << i;
            EXPECT_LE(heard[i].work_done, heard[i].work_total);
            if (i > 0) {
                EXPECT_GE(heard[i].work_done, heard[i - 1].work_done) << i;
            }
        }
        EXPECT_EQ(heard.back().work_done, heard.back().work_total);
        EXPECT_GT(heard.front().work_total, heard.back().work_total / 2);
        EXPECT_LT(heard.front().work_total, heard.back().work_total * 2);
        // The solves and the bounds are a share of the work of their own.
        EXPECT_LT(heard[k].work_done, 0.95 * heard.back().work_done);
        EXPECT_LT(heard[2 * k].work_done, 0.99 * heard.back().work_done);
    }
}

// From order 16 on the eigenvectors are solved several at once; an observer
// that throws while they are reported stops the decomposition with its
// exception, whichever thread reports.
TEST(EveryMatrixProgress, AnObserverThatThrowsStopsTheDecomposition)
{
    const hp_matrix a = drawn_matrix(31, 16, 16);
    for (const std::uint64_t solve : {0u, 3u}) {
        thin_result r;
        std::uint64_t solves_heard = 0;
        const auto observer = [&](const svd_progress& p) {
            if (p.level == p.levels && p.work_done < p.work_total && solves_heard++ == solve)
                throw std::runtime_error("stopped");
        };
        EXPECT_THROW(compute_svd(a, r.s, r.u, r.v, r.quality, observer), std::runtime_error) << solve;
    }
}

// Without an observer the thin form writes the marks, as the square one does.
TEST(EveryMatrixProgress, WithoutAnObserverEachDeflationWritesItsMark)
{
    thin_result r;
    captured_output output;
    compute_svd(drawn_matrix(31, 5, 3), r.s, r.u, r.v, r.quality);
    EXPECT_EQ(output.text(), "**");
}

TEST(EveryMatrixEdges, EmptyShapesGiveEmptyFactors)
{
    for (const hp_matrix& a : {hp_matrix{}, hp_matrix(3, hp_vector())}) {
        thin_result r{{{1}}, {{1}}, {{1}}, {}};
        compute_svd(a, r.s, r.u, r.v, r.quality);
        EXPECT_TRUE(r.s.empty());
        EXPECT_TRUE(r.v.empty());
        EXPECT_EQ(r.u, hp_matrix(a.size(), hp_vector()));
        EXPECT_TRUE(r.quality.error_bounds.empty());
    }
}

// Decompositions off by 2^-3000 in two ways that each term of the bound
// alone must catch: S moved (the residual grows), and U scaled up with S
// scaled down by the same factor (U S V^T stays A, U^T U does not stay I).
TEST(EveryMatrixBounds, EachTermCatchesTheErrorItIsThereFor)
{
    const hp_matrix a = with_singular_values(vector_of({7, -5, 3.5, 2, 1.25, 1, 0.5, 0.125}));
    const hp_vector exact = vector_of({7, 5, 3.5, 2, 1.25, 1, 0.5, 0.125});
    const auto r = decompose(a);
    const hp_float delta = power_of_two(-3000);
    for (const bool through_u : {false, true}) {
        SCOPED_TRACE(through_u ? "U scaled" : "S moved");
        hp_matrix u = r.u;
        hp_vector sigma;
        for (std::size_t i = 0; i < 8; ++i)
            sigma.push_back(through_u ? hp_float(r.s[i][i] / (1 + delta)) : hp_float(r.s[i][i] + delta));
        if (through_u)
            for (auto& row : u)
                for (auto& x : row)
                    x *= 1 + delta;
        const svd_quality q = decomposition_detail::decomposition_quality(a, u, sigma, r.v);
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_GE(abs(sigma[i] - exact[i]), ldexp(delta, -4)) << i;
            EXPECT_LE(abs(sigma[i] - exact[i]), q.error_bounds[i]) << i;
        }
    }
}

} // namespace

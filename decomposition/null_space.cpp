// is_null_vector, null_space_basis, replace_by_null_space_vector,
// sign_rule_flips -- the check of a null vector of matrix - lambda I, the
// rank-revealing solve that replaces it, and the sign of the method's solve
#include "null_space.hpp"
#include "numbers.hpp"
#include "numbers/mpfr_bridge.hpp"
#include "numbers/scalar_ops.hpp"

#include <omp.h>

#include <algorithm>
#include <limits>

#include <utility>
#include <vector>

namespace decomposition_detail {

namespace {

constexpr long no_exponent = std::numeric_limits<long>::min();

// The largest binary exponent of the finite non-zero components of x (each is
// below 2^(e + 1)), or no_exponent when there is none; a non-finite component
// counts as none, and the residual that it makes fails the check.
long largest_exponent(const hp_vector& x)
{
    long best = no_exponent;
    for (const auto& c : x) {
        const auto& b = c.backend();
        if (b.exponent() <= mpfr_bridge::backend::max_exponent)
            best = std::max(best, static_cast<long>(b.exponent()));
    }
    return best;
}

hp_float largest_magnitude(const hp_vector& x)
{
    hp_float best = 0;
    for (const auto& c : x) {
        const hp_float a = abs(c);
        if (a > best)
            best = a;
    }
    return best;
}

} // namespace

bool first_row_is_zero(const hp_matrix& matrix)
{
    for (const auto& x : matrix[0])
        if (!(x == 0))
            return false;
    return true;
}

null_vector_test::null_vector_test(const hp_matrix& matrix, const hp_float& lambda, const hp_vector& x)
    : matrix_(matrix), lambda_(lambda), x_(x), bound_(64)
{
    const std::uint64_t n = matrix.size();
    if (x.size() != n || n == 0)
        return;
    const long x_exponent = largest_exponent(x);
    long m_exponent = largest_exponent(matrix[0]);
    for (const auto& row : matrix)
        m_exponent = std::max(m_exponent, largest_exponent(row));
    if (x_exponent == no_exponent)
        return; // x is zero, or has no finite component
    // 2^-2000 (n max|M| + |lambda|) max|x| from below, with each max rounded
    // up to a power of two: a threshold at most four times as large.
    mpfr_set_ui_2exp(bound_.get(), 1, m_exponent == no_exponent ? 0 : m_exponent + 1, MPFR_RNDD);
    if (m_exponent == no_exponent)
        mpfr_set_zero(bound_.get(), 1);
    mpfr_mul_ui(bound_.get(), bound_.get(), n, MPFR_RNDD);
    {
        const mpfr_view l(lambda);
        mpfr_number a(64);
        mpfr_abs(a.get(), l.get(), MPFR_RNDD);
        mpfr_add(bound_.get(), bound_.get(), a.get(), MPFR_RNDD);
    }
    mpfr_mul_2si(bound_.get(), bound_.get(), x_exponent + 1 + null_vector_tolerance_exponent, MPFR_RNDD);
    possible_ = true;
}

bool null_vector_test::rows_pass(std::uint64_t begin, std::uint64_t end) const
{
    if (!possible_)
        return false;
    // The test needs the residual to far better than 2^-2000 of its scale,
    // not to working precision: the leading 34 limbs of every operand, and
    // sums rounded at 2176 bits, leave an error below 2^-2160 n max|M| max|x|,
    // at a third of the cost of 4096 bits.
    constexpr int limbs = 34;
    constexpr mpfr_prec_t precision = limbs * GMP_NUMB_BITS;
    const std::uint64_t n = matrix_.size();
    mpfr_number r(precision);
    const mpfr_view l(lambda_, limbs);
    bool pass = true;
    for (std::uint64_t i = begin; i < end; ++i) {
        mpfr_set_zero(r.get(), 1);
        for (std::uint64_t j = 0; j < n; ++j) {
            const mpfr_view m(matrix_[i][j], limbs), c(x_[j], limbs);
            mpfr_fma(r.get(), m.get(), c.get(), r.get(), MPFR_RNDN);
        }
        const mpfr_view c(x_[i], limbs);
        // lambda x_i - (M x)_i
        mpfr_fms(r.get(), l.get(), c.get(), r.get(), MPFR_RNDN);
        pass = pass && !mpfr_nan_p(r.get()) && mpfr_cmpabs(r.get(), bound_.get()) <= 0;
    }
    return pass;
}

bool is_null_vector(const hp_matrix& matrix, const hp_float& lambda, const hp_vector& x)
{
    const null_vector_test test(matrix, lambda, x);
    if (!test.possible())
        return false;
    const std::uint64_t n = matrix.size();
    bool pass = true;
    // Inside a region (the eigenvector solves run several at once) the
    // calling thread tests alone.
#pragma omp parallel for schedule(static) reduction(&& : pass) if (worth_a_parallel_region(n * n) && !omp_in_parallel())
    for (std::uint64_t i = 0; i < n; ++i)
        pass = test.rows_pass(i, i + 1) && pass;
    return pass;
}

namespace {

// b reduced to upper triangular form in its leading rank x rank block by
// Gaussian elimination with complete pivoting, for at most n - d steps and
// fewer when the rest is exactly zero; column[j] becomes the unknown that
// column j of b stands for. Returns the rank, the number of steps.
std::uint64_t eliminate_with_complete_pivoting(hp_matrix& b, std::vector<std::uint64_t>& column, std::uint64_t d)
{
    const std::uint64_t n = b.size();
    std::uint64_t rank = 0;
    for (; rank + d < n; ++rank) {
        const std::uint64_t t = rank;
        std::uint64_t p = t, q = t;
        hp_float best = 0;
        for (std::uint64_t i = t; i < n; ++i)
            for (std::uint64_t j = t; j < n; ++j) {
                const hp_float a = abs(b[i][j]);
                if (a > best) {
                    best = a;
                    p = i;
                    q = j;
                }
            }
        // The rest is exactly zero: every remaining column is free.
        if (best == 0)
            break;
        std::swap(b[t], b[p]);
        if (q != t) {
            for (auto& row : b)
                std::swap(row[t], row[q]);
            std::swap(column[t], column[q]);
        }
#pragma omp parallel for schedule(static) if (worth_a_parallel_region((n - t) * (n - t)))
        for (std::uint64_t i = t + 1; i < n; ++i) {
            hp_float f;
            scalar_ops::divide(f, b[i][t], b[t][t]);
            for (std::uint64_t j = t + 1; j < n; ++j)
                scalar_ops::multiply_subtract(b[i][j], b[i][j], f, b[t][j]);
            b[i][t] = 0;
        }
    }
    return rank;
}

} // namespace

hp_matrix null_space_basis(const hp_matrix& matrix, const hp_float& lambda, std::uint64_t d)
{
    const std::uint64_t n = matrix.size();
    if (d > n)
        d = n;
    hp_matrix b = matrix;
    for (std::uint64_t i = 0; i < n; ++i)
        b[i][i] -= lambda;
    // column[j]: the unknown that column j of b now stands for.
    std::vector<std::uint64_t> column(n);
    for (std::uint64_t j = 0; j < n; ++j)
        column[j] = j;
    const std::uint64_t rank = eliminate_with_complete_pivoting(b, column, d);

    // The free unknowns: columns rank ... n - 1; the d vectors take the first d.
    hp_matrix basis(d, hp_vector(n));
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(d * n * n))
    for (std::uint64_t f = 0; f < d; ++f) {
        hp_vector y(n);
        y[rank + f] = 1;
        for (std::uint64_t t = rank; t-- > 0;) {
            hp_float sum = 0;
            for (std::uint64_t j = t + 1; j < n; ++j)
                scalar_ops::multiply_add(sum, b[t][j], y[j]);
            scalar_ops::divide(y[t], sum, b[t][t]);
            y[t].backend().negate();
        }
        for (std::uint64_t j = 0; j < n; ++j)
            basis[f][column[j]] = y[j];
    }
    return basis;
}

bool sign_rule_flips(const hp_vector& x)
{
    if (x.empty())
        return false;
    std::uint64_t first_largest = 0;
    for (std::uint64_t i = 1; i < x.size(); ++i)
        if (abs(x[i]) > abs(x[first_largest]))
            first_largest = i;
    const hp_float& last = x.back();
    if (abs(last) > ldexp(abs(x[first_largest]), null_vector_tolerance_exponent))
        return last < 0;
    return x[first_largest] < 0;
}

void replace_by_null_space_vector(const hp_matrix& matrix, const hp_float& lambda, hp_vector& x)
{
    hp_matrix basis = null_space_basis(matrix, lambda, 1);
    x = std::move(basis[0]);
    hp_float scale = largest_magnitude(x);
    // The deflation's trailing block depends on x only through the ratios
    // x[i] / x[0]: the sign changes none of its bits.
    if (sign_rule_flips(x))
        scale.backend().negate();
    for (auto& c : x)
        c /= scale;
}

} // namespace decomposition_detail

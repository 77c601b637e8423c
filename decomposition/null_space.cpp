// is_null_vector, null_space_basis, mend_null_vector -- the check of a null
// vector of matrix - lambda I and the rank-revealing solve that replaces it
#include "robust_steps.hpp"
#include "numbers.hpp"

#include <utility>
#include <vector>

namespace decomposition_detail {

namespace {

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

bool is_null_vector(const hp_matrix& matrix, const hp_float& lambda, const hp_vector& x)
{
    const std::uint64_t n = matrix.size();
    if (x.size() != n)
        return false;
    std::vector<hp_float> residual(n), row_max(n);
#pragma omp parallel for schedule(static)
    for (std::uint64_t i = 0; i < n; ++i) {
        hp_float r = 0, biggest = 0;
        for (std::uint64_t j = 0; j < n; ++j) {
            scalar_ops::multiply_add(r, matrix[i][j], x[j]);
            const hp_float a = abs(matrix[i][j]);
            if (a > biggest)
                biggest = a;
        }
        hp_float t;
        scalar_ops::multiply(t, lambda, x[i]);
        scalar_ops::subtract(r, r, t);
        residual[i] = abs(r);
        row_max[i] = biggest;
    }
    hp_float worst = 0, scale = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        // A NaN residual fails the test below as well.
        if (!(residual[i] <= worst))
            worst = residual[i];
        if (row_max[i] > scale)
            scale = row_max[i];
    }
    const hp_float bound = ldexp((n * scale + abs(lambda)) * largest_magnitude(x),
                                 null_vector_tolerance_exponent);
    return worst <= bound && largest_magnitude(x) > 0;
}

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
#pragma omp parallel for schedule(static)
        for (std::uint64_t i = t + 1; i < n; ++i) {
            hp_float f;
            scalar_ops::divide(f, b[i][t], b[t][t]);
            for (std::uint64_t j = t + 1; j < n; ++j)
                scalar_ops::multiply_subtract(b[i][j], b[i][j], f, b[t][j]);
            b[i][t] = 0;
        }
    }

    // The free unknowns: columns rank ... n - 1; the d vectors take the first d.
    hp_matrix basis(d, hp_vector(n));
#pragma omp parallel for schedule(static)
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

bool mend_null_vector(const hp_matrix& matrix, const hp_float& lambda, hp_vector& x)
{
    if (is_null_vector(matrix, lambda, x))
        return false;
    hp_matrix basis = null_space_basis(matrix, lambda, 1);
    x = std::move(basis[0]);
    const hp_float scale = largest_magnitude(x);
    for (auto& c : x)
        c /= scale;
    return true;
}

} // namespace decomposition_detail

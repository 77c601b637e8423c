// get_hermitian_matrix, get_hermitian_matrix_inverse -- the deflation factors
// P^-1 and P, P being the identity with column 0 replaced by x
#include "linalg.hpp"
#include "numbers/scalar_ops.hpp"

namespace {

// n x n, every cell +0, whatever the matrix held before.
void size_square(hp_matrix& result, std::uint64_t n)
{
    result.resize(n);
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(n * n / 16))
    for (std::uint64_t i = 0; i < n; ++i) {
        result[i].clear();
        result[i].resize(n);
    }
}

void set_unit_diagonal_below_first(hp_matrix& result, std::uint64_t n)
{
    if (n < 2)
        return;
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(n / 16))
    for (std::uint64_t k = 0; k < n - 1; ++k)
        result[k + 1][k + 1] = 1;
}

} // namespace

void get_hermitian_matrix(hp_vector x, hp_matrix& h)
{
    const std::uint64_t n = x.size();
    size_square(h, n);
    if (n == 0)
        return;
    // The operators' quotients, by one divisor for the whole column.
    const scalar_ops::divisor by_first(x[0]);
    const hp_float one = 1;
    scalar_ops::divide(&h[0][0], &one, by_first, 1);
    if (n >= 2) {
        for (std::uint64_t k = 1; k < n; ++k)
            x[k].backend().negate();
        scalar_ops::divide(&x[1], &x[1], by_first, n - 1);
        for (std::uint64_t k = 1; k < n; ++k)
            h[k][0] = std::move(x[k]);
    }
    set_unit_diagonal_below_first(h, n);
}

void get_hermitian_matrix_inverse(hp_vector x, hp_matrix& g)
{
    const std::uint64_t n = x.size();
    size_square(g, n);
    if (n == 0)
        return;
    g[0][0] = x[0];
    if (n >= 2) {
        // Column 0 of P itself, so that the two builders are exact inverses.
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(n / 16))
        for (std::uint64_t k = 0; k < n - 1; ++k)
            g[k + 1][0] = x[k + 1];
    }
    set_unit_diagonal_below_first(g, n);
}

// get_inverse_diagonal_matrix -- reciprocals of the diagonal, +0 elsewhere
#include "linalg.hpp"
#include "numbers/scalar_ops.hpp"

// Builds zeroed rows first, then divides along the diagonal; m is a copy, so r may be the caller's
// source matrix.
void get_inverse_diagonal_matrix(hp_matrix m, hp_matrix& r)
{
    const std::uint64_t n = m.size();
    r.resize(n);
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(n * n / 16))
    for (std::uint64_t i = 0; i < n; ++i) {
        // Without clear, resize would keep the old off-diagonal values of a reused r.
        r[i].clear();
        r[i].resize(m[i].size());
    }
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(n))
    for (std::uint64_t i = 0; i < n; ++i)
        scalar_ops::divide(r[i][i], hp_float(1.0), m[i][i]);
}

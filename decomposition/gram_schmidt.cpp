// gram_schmidt_twice, symmetric_jacobi -- orthonormal sets and small symmetric
// eigen-solves for the eigenspaces and for U
#include "gram_schmidt.hpp"
#include "numbers.hpp"
#include "numbers/scalar_ops.hpp"

#include <cstdint>
#include <vector>

namespace decomposition_detail {

namespace {

hp_float dot(const hp_vector& x, const hp_vector& y)
{
    hp_float sum = 0;
    for (std::uint64_t i = 0; i < x.size(); ++i)
        scalar_ops::multiply_add(sum, x[i], y[i]);
    return sum;
}

// rows[r] minus its components along rows[0 .. r - 1]: the coefficients each
// by one thread, then each component by one thread in index order.
void project_out_earlier_rows(hp_matrix& rows, std::uint64_t r)
{
    const std::uint64_t n = rows[r].size();
    hp_vector coefficient(r);
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(r * n))
    for (std::uint64_t b = 0; b < r; ++b)
        coefficient[b] = dot(rows[b], rows[r]);
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(r * n))
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t b = 0; b < r; ++b)
            scalar_ops::multiply_subtract(rows[r][i], rows[r][i], coefficient[b], rows[b][i]);
}

// rows rows^T: the library's product for square rows, else each cell of the
// lower triangle by one thread.
hp_matrix gram_matrix_of_rows(const hp_matrix& rows)
{
    const std::uint64_t k = rows.size();
    hp_matrix gram;
    if (k == 0 || rows[0].size() == k) {
        hp_matrix transpose;
        matrix_transpose(rows, transpose);
        matrix_by_matrix(rows, transpose, gram);
        return gram;
    }
    gram.assign(k, hp_vector(k));
#pragma omp parallel for schedule(dynamic, 1) if (worth_a_parallel_region(k * k * rows[0].size() / 2))
    for (std::uint64_t i = 0; i < k; ++i)
        for (std::uint64_t j = 0; j <= i; ++j)
            gram[i][j] = dot(rows[i], rows[j]);
    return gram;
}

} // namespace

std::uint64_t first_row_off_orthonormal(const hp_matrix& rows)
{
    const std::uint64_t k = rows.size();
    const hp_matrix gram = gram_matrix_of_rows(rows);
    const hp_float limit = ldexp(hp_float(1), orthonormal_set_exponent);
    std::uint64_t first = k;
    for (std::uint64_t i = 0; i < k; ++i)
        for (std::uint64_t j = 0; j <= i; ++j) {
            if (!isfinite(gram[i][j]))
                return k;
            if (abs(gram[i][j] - (i == j ? 1 : 0)) > limit && j < first)
                first = j;
        }
    return first;
}

bool gram_schmidt_twice(hp_matrix& rows, std::uint64_t r)
{
    // Twice is enough: the second pass removes what the rounding of the first
    // left, whatever the angle to the earlier rows.
    const hp_float before = sqrt(dot(rows[r], rows[r]));
    project_out_earlier_rows(rows, r);
    project_out_earlier_rows(rows, r);
    const hp_float norm = sqrt(dot(rows[r], rows[r]));
    // A row that lay (almost) in the span of the earlier ones has no
    // direction of its own left.
    if (!(norm > ldexp(before, -64)) || !isfinite(norm))
        return false;
    for (auto& c : rows[r])
        c /= norm;
    return true;
}

void symmetric_jacobi(hp_matrix& h, hp_matrix& w)
{
    const std::uint64_t d = h.size();
    w.assign(d, hp_vector(d));
    for (std::uint64_t i = 0; i < d; ++i)
        w[i][i] = 1;
    // Quadratic convergence ends a sweep without rotations within a few
    // sweeps; the limit only ends one that cannot settle.
    constexpr int sweep_limit = 60;
    for (int sweep = 0; sweep < sweep_limit; ++sweep) {
        bool rotated = false;
        for (std::uint64_t p = 0; p + 1 < d; ++p)
            for (std::uint64_t q = p + 1; q < d; ++q) {
                const hp_float scale = abs(h[p][p]) > abs(h[q][q]) ? abs(h[p][p]) : abs(h[q][q]);
                if (h[p][q] == 0 || abs(h[p][q]) <= ldexp(scale, -4200))
                    continue;
                rotated = true;
                const hp_float tau = (h[q][q] - h[p][p]) / (2 * h[p][q]);
                const hp_float root = sqrt(1 + tau * tau);
                const hp_float t = tau >= 0 ? hp_float(1 / (tau + root)) : hp_float(-1 / (root - tau));
                const hp_float c = 1 / sqrt(1 + t * t);
                const hp_float s = t * c;
                for (std::uint64_t k = 0; k < d; ++k) {
                    const hp_float kp = h[k][p], kq = h[k][q];
                    h[k][p] = c * kp - s * kq;
                    h[k][q] = s * kp + c * kq;
                }
                for (std::uint64_t k = 0; k < d; ++k) {
                    const hp_float pk = h[p][k], qk = h[q][k];
                    h[p][k] = c * pk - s * qk;
                    h[q][k] = s * pk + c * qk;
                }
                for (std::uint64_t k = 0; k < d; ++k) {
                    const hp_float kp = w[k][p], kq = w[k][q];
                    w[k][p] = c * kp - s * kq;
                    w[k][q] = s * kp + c * kq;
                }
            }
        if (!rotated)
            break;
    }
}

} // namespace decomposition_detail

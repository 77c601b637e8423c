// thin_svd -- A = U S V^T for any real m x n matrix: a wide one through its
// transpose, extreme magnitudes scaled by a power of two, the singular values
// in decreasing order, U completed where A V S^-1 leaves it short, and the
// quality of the result when asked for
#include "thin_svd.hpp"
#include "error_bounds.hpp"
#include "evd.hpp"
#include "left_vector_completion.hpp"
#include "level_scaling.hpp"
#include "numbers.hpp"
#include "numbers/scalar_ops.hpp"
#include "parallel.hpp"
#include "kernel_teams.hpp"
#include "product_block.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

namespace decomposition_detail {

namespace {

// Magnitudes outside 2^-32 ... 2^32 are scaled to a largest one in [1/2, 1):
// A^T A then stays far inside the exponent range, and the power iteration's
// absolute tolerance of 1e-9 is small against its eigenvalues. The dialogue's
// matrices, with entries in [0, 1], are never scaled.
constexpr long scale_free_exponent = 32;

// Below this ratio to the largest singular value, a column of A V S^-1 carries
// the error of A V magnified by sigma_1 / sigma_k, and U is made orthonormal.
constexpr int left_vector_ratio_exponent = -64;

hp_matrix transposed(const hp_matrix& a, std::uint64_t rows, std::uint64_t cols)
{
    hp_matrix t(cols, hp_vector(rows));
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(rows * cols / 16))
    for (std::uint64_t j = 0; j < cols; ++j)
        for (std::uint64_t i = 0; i < rows; ++i)
            t[j][i] = a[i][j];
    return t;
}

// The power of two that brings max |a| into [1/2, 1), or 0 when it lies within
// the scale-free range (or a is zero or not finite).
long scaling_exponent(const hp_matrix& a)
{
    const hp_float largest = largest_magnitude(a);
    if (largest == 0 || !isfinite(largest))
        return 0;
    const long e = static_cast<long>(ilogb(largest));
    if (e >= -scale_free_exponent && e < scale_free_exponent)
        return 0;
    return -(e + 1);
}

// A^T A of an m x n matrix, m >= n: cell (i, j) the sum over l of
// a[l][i] a[l][j] in increasing l, every product and sum rounded. A square a
// takes the library's product, which gives these bits with its batched
// products; a tall one, whose A^T and A are not square, sums the columns'
// products in place.
void gram_matrix(const hp_matrix& a, std::uint64_t n, hp_matrix& ata)
{
    const std::uint64_t m = a.size();
    if (m == n) {
        hp_matrix at;
        matrix_transpose(a, at);
        matrix_by_matrix(std::move(at), a, ata);
        return;
    }
    ata.assign(n, hp_vector(n));
#pragma omp parallel for collapse(2) schedule(static) if (worth_a_parallel_region(n * n * m))
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j)
            for (std::uint64_t l = 0; l < m; ++l)
                scalar_ops::multiply_add(ata[i][j], a[l][i], a[l][j]);
}

// U = (A V) S^-1 of an m x n matrix, m >= n: column k of A V times the rounded
// reciprocal of sigma_k. A V has no cell -0 (each sum starts at +0), so this
// gives the bits of the product by the diagonal matrix S^-1, whose zero cells
// add nothing.
void left_vectors(const hp_matrix& a, const hp_matrix& v, const hp_vector& sigma, hp_matrix& u)
{
    const std::uint64_t n = sigma.size();
    hp_vector reciprocal(n);
    for (std::uint64_t k = 0; k < n; ++k)
        scalar_ops::divide(reciprocal[k], hp_float(1.0), sigma[k]);
    linalg_detail::product_block(a, v, 0, 0, u);
    const std::uint64_t m = u.size();
#pragma omp parallel for collapse(2) schedule(static) if (worth_a_parallel_region(m * n))
    for (std::uint64_t i = 0; i < m; ++i)
        for (std::uint64_t k = 0; k < n; ++k)
            scalar_ops::multiply(u[i][k], u[i][k], reciprocal[k]);
}

bool comes_before(const hp_float& x, const hp_float& y)
{
    if (isnan(y))
        return !isnan(x);
    return x > y;
}

// The eigenvalues as the levels found them are decreasing for almost every
// matrix; where a refinement landed on a smaller eigenvalue first, the values
// and their vectors are put in order.
void sort_decreasing(hp_vector& values, hp_matrix& vectors)
{
    bool sorted = true;
    for (std::uint64_t k = 0; k + 1 < values.size(); ++k)
        if (comes_before(values[k + 1], values[k]))
            sorted = false;
    if (sorted)
        return;
    std::vector<std::uint64_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint64_t x, std::uint64_t y) { return comes_before(values[x], values[y]); });
    hp_vector v(values.size());
    hp_matrix w(values.size());
    for (std::uint64_t k = 0; k < order.size(); ++k) {
        v[k] = values[order[k]];
        w[k] = std::move(vectors[order[k]]);
    }
    values = std::move(v);
    vectors = std::move(w);
}

bool left_vectors_need_mending(const hp_vector& sigma, bool mended_path)
{
    if (mended_path)
        return true;
    for (const auto& s : sigma)
        if (!(s > ldexp(sigma[0], left_vector_ratio_exponent)))
            return true;
    return false;
}

void scale_entries(hp_matrix& a, long shift)
{
    if (shift != 0)
        for (auto& row : a)
            for (auto& x : row)
                x = ldexp(x, static_cast<int>(shift));
}

// The eigenvalues of A^T A by compute_evd, as singular values in decreasing
// order, and V, their eigenvectors as columns.
void right_factor(const hp_matrix& a, std::uint64_t n, hp_vector& values, hp_matrix& v,
                  decomposition_context& context, const svd_progress_observer* progress)
{
    hp_matrix vectors;
    {
        hp_matrix ata;
        {
            const phase_timer timer(context.profile, phase::assembly);
            gram_matrix(a, n, ata);
        }
        context.progress.start(a.size(), n, progress);
        compute_evd(std::move(ata), values, vectors, 0, context);
    }
    refit_team();
    const phase_timer timer(context.profile, phase::assembly);
    sort_decreasing(values, vectors);
    matrix_transpose(std::move(vectors), v);
}

void tall_svd(hp_matrix a, std::uint64_t n, hp_matrix& s, hp_matrix& u, hp_matrix& v, svd_quality* quality,
              decomposition_context& context, const svd_progress_observer* progress)
{
    // A decomposition whose kernels all run on one thread needs no fit (two
    // readings of /proc, a large share of a run of order 1).
    std::optional<load_fitted_team> team;
    if (linalg_detail::steps_shared_at_order(n))
        team.emplace();
    context.mended = false;
    hp_matrix original;
    if (quality != nullptr)
        original = a;
    const long shift = scaling_exponent(a);
    scale_entries(a, shift);

    hp_vector values;
    right_factor(a, n, values, v, context, progress);
    const phase_timer timer(context.profile, phase::assembly);
    left_vectors(a, v, values, u);
    if (n > 0 && left_vectors_need_mending(values, context.mended))
        orthonormalise_left_vectors(u, values);

    if (shift != 0)
        for (auto& x : values)
            x = ldexp(x, static_cast<int>(-shift));
    s.assign(n, hp_vector(n));
    for (std::uint64_t k = 0; k < n; ++k)
        s[k][k] = values[k];
    if (quality != nullptr) {
        context.progress.report_bounds();
        *quality = decomposition_quality(original, u, values, v);
    }
    context.progress.finish();
}

} // namespace

void thin_svd(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v, svd_quality* quality,
              decomposition_context& context, const svd_progress_observer* progress)
{
    const std::uint64_t m = a.size();
    const std::uint64_t n = m == 0 ? 0 : a[0].size();
    if (m < n) {
        // A^T = V S U^T: the factors of the transpose, exchanged.
        tall_svd(transposed(a, m, n), m, s, v, u, quality, context, progress);
        if (quality != nullptr)
            std::swap(quality->orthogonality_u, quality->orthogonality_v);
        return;
    }
    if (n == 0) {
        s.clear();
        u.assign(m, hp_vector());
        v.clear();
        if (quality != nullptr)
            *quality = svd_quality{{}, 0, 0, 0};
        return;
    }
    tall_svd(std::move(a), n, s, u, v, quality, context, progress);
}

} // namespace decomposition_detail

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
#include "right_vector_mending.hpp"
#include "kernel_teams.hpp"
#include "product_block.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>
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

// Which zero singular values a does not have: those whose column of V a
// maps to a vector with a component above
//     t = 2^-4000 sigma_1 max(1, sigma_1 / sigma_r),
// sigma_r the smallest positive value. For a true zero the column of V is a
// null vector of the rounded A^T A, off by about 2^-4096 sigma_1^2 / sigma_j^2
// along each v_j (times a modest factor of the order), so A v stays near
// 2^-4096 sigma_1^2 / sigma_r; the margin of 2^96 covers that factor, while a
// value the method set to 0 leaves ||A v|| near itself, above 2^-4096 sigma_1
// by the 2^2000 that put it below the resolved range. The check takes the
// unscaled a, whose small entries the scaling may have lost, and components
// rather than squares, which no scale overflows; t is kept above the bottom
// of the range, where the rounding of a true zero ends. Where the scaling lost
// entries, the zeros of the matrix decomposed are a's only by chance: every
// zero but an exact one (A v = 0, as for a zero column) is unresolved.
std::vector<bool> unresolved_values(const hp_matrix& a, const hp_matrix& v, const hp_vector& sigma, long shift,
                                    bool entries_lost)
{
    const std::uint64_t k = sigma.size();
    std::vector<bool> unresolved(k, false);
    if (k == 0 || !(sigma[0] > 0) || !isfinite(sigma[0]))
        return unresolved;
    hp_float smallest = sigma[0];
    for (const auto& s : sigma)
        if (s > 0 && s < smallest)
            smallest = s;
    const hp_float ratio = sigma[0] / smallest;
    const hp_float floor = ldexp(hp_float(1), hp_float::backend_type::min_exponent + 64);
    const hp_float limit =
        entries_lost ? hp_float(0) : max(ldexp(hp_float(sigma[0] * ratio), static_cast<int>(-4000 - shift)), floor);
    std::vector<std::uint64_t> zeros;
    for (std::uint64_t c = 0; c < k; ++c)
        if (sigma[c] == 0)
            zeros.push_back(c);
    std::vector<char> flags(zeros.size(), 0);
    const std::uint64_t m = a.size();
#pragma omp parallel for schedule(dynamic, 1) if (worth_a_parallel_region(zeros.size() * m * k))
    for (std::uint64_t z = 0; z < zeros.size(); ++z) {
        hp_float component;
        for (std::uint64_t i = 0; i < m && flags[z] == 0; ++i) {
            component = 0;
            for (std::uint64_t j = 0; j < a[i].size(); ++j)
                scalar_ops::multiply_add(component, a[i][j], v[j][zeros[z]]);
            flags[z] = abs(component) > limit;
        }
    }
    for (std::uint64_t z = 0; z < zeros.size(); ++z)
        unresolved[zeros[z]] = flags[z] != 0;
    return unresolved;
}

// Refuses before any work a matrix whose sigma_1 is certainly beyond the
// range: sigma_1 is at least the norm of every column, which is taken here a
// little short of its rounded value so that rounding cannot refuse a matrix.
void refuse_beyond_the_range(const hp_matrix& a, long shift)
{
    if (shift >= 0 || a.empty())
        return;
    hp_float largest = 0;
    for (std::uint64_t j = 0; j < a[0].size(); ++j) {
        hp_float squares = 0;
        for (const auto& row : a)
            scalar_ops::multiply_add(squares, row[j], row[j]);
        largest = max(largest, squares);
    }
    hp_float norm;
    scalar_ops::square_root(norm, largest);
    norm -= ldexp(norm, -4000);
    if (!isfinite(ldexp(norm, static_cast<int>(-shift))))
        throw std::overflow_error("the largest singular value lies beyond the range of hp_float");
}

// The singular values of the unscaled matrix. A value scaled back below the
// range is 0 and unresolved; sigma_1 scaled back beyond it is refused.
void scale_values_back(hp_vector& values, long shift, std::vector<bool>& unresolved)
{
    if (shift == 0)
        return;
    for (std::uint64_t k = 0; k < values.size(); ++k) {
        const bool finite = isfinite(values[k]);
        const bool positive = values[k] > 0;
        values[k] = ldexp(values[k], static_cast<int>(-shift));
        if (finite && !isfinite(values[k]))
            throw std::overflow_error("the largest singular value lies beyond the range of hp_float");
        if (positive && values[k] == 0 && k < unresolved.size())
            unresolved[k] = true;
    }
}

// Whether an entry fell below the range, to 0: the matrix decomposed is then
// not a itself.
bool scale_entries(hp_matrix& a, long shift)
{
    bool lost = false;
    if (shift != 0)
        for (auto& row : a)
            for (auto& x : row) {
                const bool nonzero = x != 0;
                x = ldexp(x, static_cast<int>(shift));
                lost = lost || (nonzero && x == 0);
            }
    return lost;
}

// Without U there are no bounds: none, and NaN for the measures, which no
// reader takes for a perfect result.
svd_quality values_only_quality()
{
    const hp_float none = std::numeric_limits<hp_float>::quiet_NaN();
    return svd_quality{{}, none, none, none, {}};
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
    if (mend_right_vectors(a, context.saved_matrix, values, vectors)) {
        context.mended = true;
        sort_decreasing(values, vectors);
    }
    matrix_transpose(std::move(vectors), v);
}

void tall_svd(hp_matrix a, std::uint64_t n, hp_matrix& s, hp_matrix& u, hp_matrix& v, svd_quality* quality,
              decomposition_context& context, const svd_progress_observer* progress, bool values_only)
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
    const bool entries_lost = scale_entries(a, shift);
    refuse_beyond_the_range(a, shift);

    hp_vector values;
    right_factor(a, n, values, v, context, progress);
    const phase_timer timer(context.profile, phase::assembly);
    if (!values_only) {
        left_vectors(a, v, values, u);
        if (n > 0 && (left_vectors_need_mending(values, context.mended) || !left_vectors_orthonormal(u)))
            orthonormalise_left_vectors(u, values);
    }

    std::vector<bool> unresolved;
    if (quality != nullptr)
        unresolved = unresolved_values(original, v, values, shift, entries_lost);
    scale_values_back(values, shift, unresolved);
    s.assign(n, hp_vector(n));
    for (std::uint64_t k = 0; k < n; ++k)
        s[k][k] = values[k];
    if (quality != nullptr) {
        if (!values_only)
            context.progress.report_bounds();
        *quality = values_only ? values_only_quality() : decomposition_quality(original, u, values, v);
        quality->unresolved = std::move(unresolved);
    }
    if (values_only) {
        u.clear();
        v.clear();
    }
    context.progress.finish();
}

} // namespace

void thin_svd(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v, svd_quality* quality,
              decomposition_context& context, const svd_progress_observer* progress, bool values_only)
{
    const std::uint64_t m = a.size();
    const std::uint64_t n = m == 0 ? 0 : a[0].size();
    if (m < n) {
        // A^T = V S U^T: the factors of the transpose, exchanged.
        tall_svd(transposed(a, m, n), m, s, v, u, quality, context, progress, values_only);
        if (quality != nullptr)
            std::swap(quality->orthogonality_u, quality->orthogonality_v);
        return;
    }
    if (n == 0) {
        s.clear();
        u.assign(values_only ? 0 : m, hp_vector());
        v.clear();
        if (quality != nullptr)
            *quality = svd_quality{{}, 0, 0, 0, {}};
        return;
    }
    tall_svd(std::move(a), n, s, u, v, quality, context, progress, values_only);
}

} // namespace decomposition_detail

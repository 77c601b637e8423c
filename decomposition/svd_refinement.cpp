// refined_svd -- A = U S V^T by refinement: A scaled by a power of two, a
// tall A reduced to its triangle by Householder QR, LAPACK's double-precision
// SVD of the square matrix as the start, the refinement steps, a Jacobi
// finish on A V where the values span a wide range, and a final check at the
// working precision that sends the call to the power method when it fails.
// A matrix whose rows or columns span more than double's range goes to
// one-sided Jacobi alone, on its graded side.
#include "svd_refinement.hpp"
#include "error_bounds.hpp"
#include "exact_dot.hpp"
#include "jacobi_svd.hpp"
#include "refinement_steps.hpp"
#include "thin_svd.hpp"
#include "numbers/mpfr_bridge.hpp"
#include "linalg.hpp"

#include <lapacke.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

namespace decomposition_detail {

namespace {

// What the final check asks of the residual and the orthogonality.
constexpr int accepted_exponent = -4000;

// One thread's numbers for apply_reflector, of precision p.
struct reflector_scratch {
    explicit reflector_scratch(mpfr_prec_t p) { mpfr_inits2(p, d, product, static_cast<mpfr_ptr>(nullptr)); }
    ~reflector_scratch() { mpfr_clears(d, product, static_cast<mpfr_ptr>(nullptr)); }
    reflector_scratch(const reflector_scratch&) = delete;
    reflector_scratch& operator=(const reflector_scratch&) = delete;
    mpfr_t d, product;
    dot_scratch dot;
};

// Row j of x (columns k on) times H_k = I - scale_k v_k v_k^T, v_k row k of
// reflectors.
void apply_reflector(const mpfr_matrix& reflectors, const mpfr_matrix& scale, std::uint64_t k, mpfr_matrix& x,
                     std::uint64_t j, reflector_scratch& w)
{
    const std::uint64_t m = reflectors.cols();
    exact_dot(w.d, reflectors.at(k, k), x.at(j, k), m - k, w.dot);
    mpfr_mul(w.d, w.d, scale.at(k, 0), MPFR_RNDN);
    mpfr_neg(w.d, w.d, MPFR_RNDN);
    for (std::uint64_t l = k; l < m; ++l) {
        mpfr_mul(w.product, w.d, reflectors.at(k, l), MPFR_RNDN);
        mpfr_add(x.at(j, l), x.at(j, l), w.product, MPFR_RNDN);
    }
}

// Q = H_0 ... H_{n-1} applied to the first n unit vectors, one column per
// thread: H_k = I - scale_k v_k v_k^T, v_k the rows of reflectors. As v_k is
// zero above row k, H_k leaves e_j as it is for k > j.
void explicit_q(const mpfr_matrix& reflectors, const mpfr_matrix& scale, mpfr_matrix& qt)
{
    const std::uint64_t n = reflectors.rows(), m = reflectors.cols();
    const mpfr_prec_t p = reflectors.precision();
    qt = mpfr_matrix(n, m, p);
#pragma omp parallel if (worth_a_parallel_region(n * n * m))
    {
        reflector_scratch w(p);
#pragma omp for schedule(dynamic, 1)
        for (std::uint64_t j = 0; j < n; ++j) {
            mpfr_set_ui(qt.at(j, j), 1, MPFR_RNDN);
            for (std::uint64_t k = j + 1; k-- > 0;) {
                if (mpfr_zero_p(scale.at(k, 0)))
                    continue;
                apply_reflector(reflectors, scale, k, qt, j, w);
            }
        }
    }
}

// Householder QR of the columns of a (the rows of at, n x m, m >= n) at the
// refinement's precision: the columns of Q (m x n) as the rows of qt, and the
// n x n triangle r.
void householder_qr(mpfr_matrix at, mpfr_matrix& qt, mpfr_matrix& r)
{
    const std::uint64_t n = at.rows(), m = at.cols();
    const mpfr_prec_t p = refinement_precision;
    at.set_precision(p); // the entries may come with fewer bits
    mpfr_matrix reflectors(n, m, p), scale(n, 1, p); // v_k and 2 / |v_k|^2 (0: no reflection)
    mpfr_t norm, x;
    mpfr_inits2(p, norm, x, static_cast<mpfr_ptr>(nullptr));
    dot_scratch scratch;
    for (std::uint64_t k = 0; k < n; ++k) {
        exact_dot(norm, at.at(k, k), at.at(k, k), m - k, scratch);
        if (mpfr_zero_p(norm))
            continue;
        mpfr_sqrt(norm, norm, MPFR_RNDN);
        if (mpfr_sgn(at.at(k, k)) >= 0)
            mpfr_neg(norm, norm, MPFR_RNDN); // alpha = -sign(x_0) |x|
        for (std::uint64_t l = k; l < m; ++l)
            mpfr_set(reflectors.at(k, l), at.at(k, l), MPFR_RNDN);
        mpfr_sub(reflectors.at(k, k), reflectors.at(k, k), norm, MPFR_RNDN);
        // |v|^2 = 2 |x| (|x| + |x_0|) = -2 alpha v_0.
        mpfr_mul(x, norm, reflectors.at(k, k), MPFR_RNDN);
        mpfr_si_div(scale.at(k, 0), -1, x, MPFR_RNDN);
#pragma omp parallel if (worth_a_parallel_region((n - k) * (m - k)))
        {
            reflector_scratch w(p);
#pragma omp for schedule(static)
            for (std::uint64_t j = k + 1; j < n; ++j)
                apply_reflector(reflectors, scale, k, at, j, w);
        }
        mpfr_set(at.at(k, k), norm, MPFR_RNDN);
    }
    r = mpfr_matrix(n, n, p);
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = i; j < n; ++j)
            mpfr_set(r.at(i, j), at.at(j, i), MPFR_RNDN);
    explicit_q(reflectors, scale, qt);
    mpfr_clears(norm, x, static_cast<mpfr_ptr>(nullptr));
}

// LAPACK's SVD of the double rounding of the square a: the columns of U and V
// as the rows of ut and vt; false when LAPACK reports no convergence.
bool double_start(const mpfr_matrix& a, mpfr_matrix& ut, mpfr_matrix& vt)
{
    const std::uint64_t n = a.rows();
    const auto ln = static_cast<lapack_int>(n);
    std::vector<double> b(n * n), s(n), u(n * n), w(n * n), superb(n);
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j)
            b[i * n + j] = mpfr_get_d(a.at(i, j), MPFR_RNDN);
    if (LAPACKE_dgesvd(LAPACK_ROW_MAJOR, 'S', 'S', ln, ln, b.data(), ln, s.data(), u.data(), ln, w.data(), ln,
                       superb.data()) != 0)
        return false;
    // Doubles, exactly; the steps set the precision they work at.
    ut = mpfr_matrix(n, n, 64);
    vt = mpfr_matrix(n, n, 64);
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t k = 0; k < n; ++k) {
            mpfr_set_d(ut.at(k, i), u[i * n + k], MPFR_RNDN);
            mpfr_set_d(vt.at(k, i), w[k * n + i], MPFR_RNDN);
        }
    return true;
}

// The columns of U (as rows of ut, times Q's where a QR came first) and V as
// hp_float matrices, m x n and n x n.
void factors_of(const mpfr_matrix& ut, const mpfr_matrix& vt, const mpfr_matrix* qt, hp_matrix& u, hp_matrix& v)
{
    const std::uint64_t n = vt.rows(), m = qt != nullptr ? qt->cols() : n;
    u.assign(m, hp_vector(n));
    v.assign(n, hp_vector(n));
#pragma omp parallel if (worth_a_parallel_region(m * n * n))
    {
        mpfr_t sum, product;
        mpfr_inits2(refinement_precision, sum, product, static_cast<mpfr_ptr>(nullptr));
#pragma omp for collapse(2) schedule(static)
        for (std::uint64_t i = 0; i < m; ++i)
            for (std::uint64_t k = 0; k < n; ++k) {
                if (qt == nullptr) {
                    u[i][k] = hp_float_of(ut.at(k, i));
                    continue;
                }
                dot(sum, qt->at(0, i), qt->cols(), ut.row(k), 1, n, product);
                u[i][k] = hp_float_of(sum);
            }
#pragma omp for collapse(2) schedule(static)
        for (std::uint64_t i = 0; i < n; ++i)
            for (std::uint64_t k = 0; k < n; ++k)
                v[i][k] = hp_float_of(vt.at(k, i));
        mpfr_clears(sum, product, static_cast<mpfr_ptr>(nullptr));
    }
}

void negate_column(hp_matrix& x, std::uint64_t k)
{
    for (auto& row : x)
        row[k] = -row[k];
}

// Decreasing non-negative values with their columns, and the power method's
// signs: the last component of each column of V positive, or where it is at
// most 2^-2000 of the column's largest, the first component of largest
// magnitude.
void normalise_order_and_signs(hp_vector& sigma, hp_matrix& u, hp_matrix& v)
{
    const std::uint64_t n = sigma.size();
    for (std::uint64_t k = 0; k < n; ++k)
        if (sigma[k] < 0) {
            sigma[k] = -sigma[k];
            negate_column(u, k);
        }
    std::vector<std::uint64_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::uint64_t x, std::uint64_t y) { return sigma[x] > sigma[y]; });
    const hp_vector s0 = sigma;
    const hp_matrix u0 = u, v0 = v;
    for (std::uint64_t k = 0; k < n; ++k) {
        sigma[k] = s0[order[k]];
        for (std::uint64_t i = 0; i < u.size(); ++i)
            u[i][k] = u0[i][order[k]];
        for (std::uint64_t i = 0; i < n; ++i)
            v[i][k] = v0[i][order[k]];
    }
    for (std::uint64_t k = 0; k < n; ++k) {
        std::uint64_t largest = 0;
        for (std::uint64_t i = 1; i < n; ++i)
            if (abs(v[i][k]) > abs(v[largest][k]))
                largest = i;
        const hp_float& last = v[n - 1][k];
        const bool last_decides = abs(last) > ldexp(abs(v[largest][k]), -2000);
        if ((last_decides ? last : v[largest][k]) < 0) {
            negate_column(u, k);
            negate_column(v, k);
        }
    }
}

bool passes_check(const svd_quality& q, const hp_vector& sigma)
{
    const hp_float limit = ldexp(hp_float(1), accepted_exponent);
    for (std::uint64_t k = 0; k < sigma.size(); ++k)
        if (!isfinite(sigma[k]) || sigma[k] < 0 || (k > 0 && sigma[k] > sigma[k - 1]))
            return false;
    return q.residual <= limit && q.orthogonality_u <= limit && q.orthogonality_v <= limit;
}

// The power of two that brings max |a| into [1/2, 1); 0 for a zero a.
long scaling_exponent(const hp_matrix& a)
{
    hp_float largest = 0;
    for (const auto& row : a)
        for (const auto& x : row)
            largest = std::max(largest, hp_float(abs(x)));
    return largest == 0 ? 0 : -(static_cast<long>(ilogb(largest)) + 1);
}

// The rows of xt (k x m) as the columns of an m x k hp_float matrix.
hp_matrix columns_of(const mpfr_matrix& xt)
{
    const std::uint64_t k = xt.rows(), m = xt.cols();
    hp_matrix x(m, hp_vector(k));
    for (std::uint64_t i = 0; i < m; ++i)
        for (std::uint64_t j = 0; j < k; ++j)
            x[i][j] = hp_float_of(xt.at(j, i));
    return x;
}

// Values that span more than 2^64: the refinement's absolute accuracy leaves
// the small ones short of their relative accuracy.
bool spans_a_wide_range(const mpfr_matrix& sigma)
{
    mpfr_exp_t largest = mpfr_get_emin_min(), smallest = mpfr_get_emax_max();
    for (std::uint64_t k = 0; k < sigma.rows(); ++k) {
        if (mpfr_zero_p(sigma.at(k, 0))) {
            smallest = mpfr_get_emin_min();
            continue;
        }
        largest = std::max(largest, mpfr_get_exp(sigma.at(k, 0)));
        smallest = std::min(smallest, mpfr_get_exp(sigma.at(k, 0)));
    }
    return largest != mpfr_get_emin_min() && largest - smallest > 64;
}

// a times 2^shift, transposed when asked, exactly: in MPFR's exponent range
// the small entries of a matrix that spans more than the working range stay.
mpfr_matrix scaled_matrix(const hp_matrix& a, long shift, bool transpose)
{
    mpfr_matrix x = mpfr_matrix_of(a, transpose);
    for (std::uint64_t i = 0; i < x.rows(); ++i)
        for (std::uint64_t j = 0; j < x.cols(); ++j)
            mpfr_mul_2si(x.at(i, j), x.at(i, j), shift, MPFR_RNDN);
    return x;
}

// 2^-4096 of the largest |sigma|: the refinement's values below it are the
// rounding noise of zero values or values the data do not determine to
// relative accuracy; the Jacobi finish leaves their pairs among themselves
// alone.
mpfr_matrix noise_level(const mpfr_matrix& sigma)
{
    mpfr_matrix noise(1, 1, refinement_precision);
    for (std::uint64_t k = 0; k < sigma.rows(); ++k)
        if (mpfr_cmpabs(sigma.at(k, 0), noise.at(0, 0)) > 0)
            mpfr_abs(noise.at(0, 0), sigma.at(k, 0), MPFR_RNDN);
    mpfr_div_2ui(noise.at(0, 0), noise.at(0, 0), 4096, MPFR_RNDN);
    return noise;
}

// Entries more than this many binades below the largest lose their digits
// in double, and the start cannot see them.
constexpr long double_range_binades = 1000;

// Which side of a spans more than double's range: its rows (their largest
// entries, zero rows aside, and more than its columns) or its columns.
enum class grading { none, rows, columns };

long binade_span(const hp_matrix& a, bool rows)
{
    const std::uint64_t m = a.size(), n = a[0].size();
    long top = std::numeric_limits<long>::min(), bottom = std::numeric_limits<long>::max();
    for (std::uint64_t i = 0; i < (rows ? m : n); ++i) {
        hp_float largest = 0;
        for (std::uint64_t j = 0; j < (rows ? n : m); ++j)
            largest = std::max(largest, hp_float(abs(rows ? a[i][j] : a[j][i])));
        if (largest == 0)
            continue;
        const long e = static_cast<long>(ilogb(largest));
        top = std::max(top, e);
        bottom = std::min(bottom, e);
    }
    return top < bottom ? 0 : top - bottom;
}

grading grading_of(const hp_matrix& a)
{
    const long rows = binade_span(a, true), columns = binade_span(a, false);
    if (std::max(rows, columns) <= double_range_binades)
        return grading::none;
    return rows >= columns ? grading::rows : grading::columns;
}

// The rows of a in decreasing order of their largest |entry|.
std::vector<std::uint64_t> rows_by_size(const hp_matrix& a)
{
    std::vector<hp_float> size(a.size(), hp_float(0));
    for (std::uint64_t i = 0; i < a.size(); ++i)
        for (const auto& x : a[i])
            size[i] = std::max(size[i], hp_float(abs(x)));
    std::vector<std::uint64_t> order(a.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::uint64_t x, std::uint64_t y) { return size[x] > size[y]; });
    return order;
}

// A tall a with graded rows: its rows sorted by size (so that the QR's
// reflectors keep each row's relative accuracy), R from their Householder
// QR, and Jacobi on the columns of R^T, graded as the rows of a are:
// R^T W = Z S gives R = W S Z^T and A = P^T Q W S Z^T.
bool graded_tall_factors(const hp_matrix& a, long shift, hp_matrix& u, hp_matrix& v, mpfr_matrix& s)
{
    const std::uint64_t n = a[0].size();
    const std::vector<std::uint64_t> order = rows_by_size(a);
    hp_matrix sorted;
    for (const auto i : order)
        sorted.push_back(a[i]);
    mpfr_matrix qt, r, directions;
    householder_qr(scaled_matrix(sorted, shift, true), qt, r);
    mpfr_matrix wt = identity_matrix(n, refinement_precision), none(1, 1, refinement_precision);
    if (!jacobi_svd(std::move(r), wt, n, none.at(0, 0), directions, s))
        return false;
    hp_matrix sorted_u;
    factors_of(wt, directions, &qt, sorted_u, v);
    u.assign(a.size(), hp_vector());
    for (std::uint64_t i = 0; i < order.size(); ++i)
        u[order[i]] = std::move(sorted_u[i]);
    return true;
}

// The SVD of the m x n a times 2^shift, m >= n, by Jacobi alone, where the
// double start would see only the large part: on the columns of a where they
// are graded, on its rows (A^T = V S U^T) where those are: one-sided Jacobi
// on G = B D, D diagonal, keeps every value's relative accuracy.
bool graded_factors(const hp_matrix& a, long shift, grading g, hp_matrix& u, hp_matrix& v, mpfr_matrix& s)
{
    const std::uint64_t m = a.size(), n = a[0].size();
    if (g == grading::rows && m > n)
        return graded_tall_factors(a, shift, u, v, s);
    mpfr_matrix gt = scaled_matrix(a, shift, g == grading::columns), ut, vt;
    gt.set_precision(refinement_precision);
    mpfr_matrix none(1, 1, refinement_precision);
    if (g == grading::columns) {
        vt = identity_matrix(n, refinement_precision);
        if (!jacobi_svd(std::move(gt), vt, n, none.at(0, 0), ut, s))
            return false;
    } else {
        ut = identity_matrix(m, refinement_precision);
        if (!jacobi_svd(std::move(gt), ut, n, none.at(0, 0), vt, s))
            return false;
    }
    u = columns_of(ut);
    v = columns_of(vt);
    return true;
}

// The refined factors of the m x n a times 2^shift, m >= n > 0, finished by
// Jacobi on A V where the values span a wide range; false when a step or the
// sweeps did not converge.
bool refinement_factors(const hp_matrix& a, long shift, int step_cap, hp_matrix& u, hp_matrix& v, mpfr_matrix& s)
{
    const std::uint64_t m = a.size(), n = a[0].size();
    mpfr_matrix square, qt;
    if (m > n)
        householder_qr(scaled_matrix(a, shift, true), qt, square);
    else
        square = scaled_matrix(a, shift, false);
    mpfr_matrix ut, vt;
    if (!double_start(square, ut, vt) || !refine_factors(square, ut, vt, s, step_cap))
        return false;
    if (!spans_a_wide_range(s)) {
        ut.set_precision(refinement_precision);
        factors_of(ut, vt, m > n ? &qt : nullptr, u, v);
        return true;
    }
    // On A itself, not on the triangle of its QR: the rows of A keep their
    // own scales.
    const mpfr_matrix tall = m > n ? scaled_matrix(a, shift, false) : mpfr_matrix();
    // The steps leave V at the bits of its last update; the finish works at
    // the full precision.
    vt.set_precision(refinement_precision);
    orthonormalise(vt);
    mpfr_matrix gt = columns_of_product(m > n ? tall : square, vt);
    const mpfr_matrix noise = noise_level(s);
    if (!jacobi_svd(std::move(gt), vt, n, noise.at(0, 0), ut, s))
        return false;
    u = columns_of(ut);
    v = columns_of(vt);
    return true;
}

// The factors of the m x n a, m >= n > 0, and its values; false when the
// method did not converge.
bool refined_factors(const hp_matrix& a, long shift, hp_vector& sigma, hp_matrix& u, hp_matrix& v, int step_cap)
{
    const std::uint64_t n = a[0].size();
    if (step_cap <= 0)
        return false;
    mpfr_matrix s;
    const grading g = grading_of(a);
    if (g != grading::none) {
        if (!graded_factors(a, shift, g, u, v, s))
            return false;
    } else if (!refinement_factors(a, shift, step_cap, u, v, s)) {
        // Steps that did not converge: Jacobi alone, on the side that spans more.
        const bool rows = binade_span(a, true) >= binade_span(a, false);
        if (!graded_factors(a, shift, rows ? grading::rows : grading::columns, u, v, s))
            return false;
    }
    sigma.resize(n);
    for (std::uint64_t k = 0; k < n; ++k) {
        mpfr_mul_2si(s.at(k, 0), s.at(k, 0), -shift, MPFR_RNDN);
        sigma[k] = hp_float_of(s.at(k, 0));
    }
    return true;
}

void tall_refined_svd(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v, svd_quality* quality,
                      decomposition_context& context, const svd_progress_observer* progress)
{
    const std::uint64_t n = a[0].size();
    if (progress != nullptr && *progress)
        (*progress)(svd_progress{0, n, 0, 1});
    const long shift = scaling_exponent(a);
    hp_vector sigma;
    context.refinement_fell_back = true;
    context.refinement_fallback = svd_fallback::no_convergence;
    if (refined_factors(a, shift, sigma, u, v, context.refinement_step_cap)) {
        normalise_order_and_signs(sigma, u, v);
        const svd_quality q = refinement_quality(a, u, sigma, v);
        if (passes_check(q, sigma)) {
            context.refinement_fell_back = false;
            s.assign(n, hp_vector(n));
            for (std::uint64_t k = 0; k < n; ++k)
                s[k][k] = sigma[k];
            if (quality != nullptr)
                *quality = q;
            if (progress != nullptr && *progress)
                (*progress)(svd_progress{n, n, 1, 1});
            return;
        }
        context.refinement_fallback = svd_fallback::check_failed;
    }
    thin_svd(std::move(a), s, u, v, quality, context, progress);
}

bool has_finite_entries(const hp_matrix& a)
{
    for (const auto& row : a)
        for (const auto& x : row)
            if (!isfinite(x))
                return false;
    return true;
}

} // namespace

void refined_svd(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v, svd_quality* quality,
                 decomposition_context& context, const svd_progress_observer* progress)
{
    const std::uint64_t m = a.size();
    const std::uint64_t n = m == 0 ? 0 : a[0].size();
    if (n == 0 || !has_finite_entries(a)) {
        context.refinement_fell_back = n > 0;
        context.refinement_fallback = svd_fallback::non_finite_entries;
        thin_svd(std::move(a), s, u, v, quality, context, progress);
        return;
    }
    if (m < n) {
        // A^T = V S U^T: the factors of the transpose, exchanged.
        hp_matrix t(n, hp_vector(m));
        for (std::uint64_t i = 0; i < m; ++i)
            for (std::uint64_t j = 0; j < n; ++j)
                t[j][i] = a[i][j];
        tall_refined_svd(std::move(t), s, v, u, quality, context, progress);
        if (quality != nullptr)
            std::swap(quality->orthogonality_u, quality->orthogonality_v);
        return;
    }
    tall_refined_svd(std::move(a), s, u, v, quality, context, progress);
}

} // namespace decomposition_detail

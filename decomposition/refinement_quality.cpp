// refinement_quality -- the bounds of decomposition_quality from the matrix
// products rounded to nearest, plus a-priori bounds on their rounding errors
//
//   |fl(x_1 y_1 + ... + x_n y_n) - sum x_l y_l| <= gamma_n sum |x_l| |y_l| + 8 n eta,
//   gamma_n = n u / (1 - n u),  u = 2^-4096,  sum |x_l| |y_l| <= ||x||_2 ||y||_2,
//
// for every order of the roundings, each product and each sum rounded to
// nearest; eta = 2^-16380 covers a result flushed to zero below the range.
// The products are linalg's kernels (batched, every product path giving the
// same bits), so the check costs about two matrix products (W = U S by V^T,
// the upper triangles of U^T U and V^T V) instead of four n^3 directed
// multiply-adds. The bounds lie above decomposition_quality's by
// about n u at the scale of the entries, and are not 0 for an exact
// decomposition with non-zero entries: the a-priori term cannot tell.
//
// The bounding itself is upward in MPFR at 64 bits: a bound need not be
// tight to the last of its 4096 bits, only above the truth. The views are
// named: MPFR's macros bind their arguments in statement expressions, where
// a temporary view would end before the call.
#include "error_bounds.hpp"
#include "product_block.hpp"
#include "numbers/mpfr_bridge.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace decomposition_detail {

namespace {

using mpfr_bridge::mpfr_number;
using mpfr_bridge::mpfr_view;

constexpr mpfr_prec_t bound_precision = 64;
// A rounding to nearest errs by at most u = 2^-4096 of its exact result.
constexpr long unit_roundoff_exponent = -static_cast<long>(mpfr_bridge::precision);
// ... plus, where the result falls below 2^-16382 and is flushed to zero,
// less than this.
constexpr long underflow_exponent = mpfr_bridge::exponent_min + 2;

struct bound_number : mpfr_number {
    bound_number() : mpfr_number(bound_precision) {}
};

// gamma_n from above.
void gamma_of(mpfr_ptr gamma, std::uint64_t n)
{
    bound_number nu, rest;
    mpfr_set_ui(nu.get(), n, MPFR_RNDU);
    mpfr_mul_2si(nu.get(), nu.get(), unit_roundoff_exponent, MPFR_RNDU);
    mpfr_ui_sub(rest.get(), 1, nu.get(), MPFR_RNDD);
    mpfr_div(gamma, nu.get(), rest.get(), MPFR_RNDU);
}

// Operands whose non-zero entries all lie at or above 2^-6000 flush nothing:
// their products lie above 2^(-16382 + 4096), so every rounded product and
// every partial sum is a multiple of 2^-16381, 0 or in the range.
constexpr int smallest_unflushed_exponent = -6000;
static_assert(2 * smallest_unflushed_exponent >= mpfr_bridge::exponent_min + static_cast<int>(mpfr_bridge::precision),
              "the products of the unflushed operands must be multiples of the smallest regular number");

// Whether rows first ... last - 1 of x hold an entry that may flush.
bool may_flush(const hp_matrix& x, std::uint64_t first = 0, std::uint64_t last = UINT64_MAX)
{
    for (std::uint64_t i = first; i < std::min<std::uint64_t>(last, x.size()); ++i)
        for (const auto& e : x[i])
            if (mpfr_bridge::is_regular(e) && mpfr_bridge::exponent_of(e) < smallest_unflushed_exponent)
                return true;
    return false;
}

// c * 8 * eta from above, the flushed results of c roundings; 0 where the
// operands flush nothing.
void underflow_of(mpfr_ptr r, std::uint64_t c, bool flushes)
{
    mpfr_set_ui(r, flushes ? c : 0, MPFR_RNDU);
    mpfr_mul_2si(r, r, underflow_exponent + 3, MPFR_RNDU);
}

// r += x^2 from above.
void add_square(mpfr_ptr r, const hp_float& x, mpfr_ptr scratch)
{
    const mpfr_view view(x, mpfr_bridge::limb_count);
    mpfr_abs(scratch, view.get(), MPFR_RNDU);
    mpfr_fma(r, scratch, scratch, r, MPFR_RNDU);
}

// The 2-norms of the rows of x (m x k) from above.
std::vector<bound_number> row_norms(const hp_matrix& x)
{
    std::vector<bound_number> norms(x.size());
#pragma omp parallel if (worth_a_parallel_region(x.size() * (x.empty() ? 0 : x[0].size()) / 16))
    {
        bound_number scratch;
#pragma omp for schedule(static)
        for (std::uint64_t i = 0; i < x.size(); ++i) {
            for (const auto& e : x[i])
                add_square(norms[i].get(), e, scratch.get());
            mpfr_sqrt(norms[i].get(), norms[i].get(), MPFR_RNDU);
        }
    }
    return norms;
}

// The 2-norms of the k columns of x from above.
std::vector<bound_number> column_norms(const hp_matrix& x, std::uint64_t k)
{
    std::vector<bound_number> norms(k);
#pragma omp parallel if (worth_a_parallel_region(x.size() * k / 16))
    {
        bound_number scratch;
#pragma omp for schedule(static)
        for (std::uint64_t c = 0; c < k; ++c) {
            for (const auto& row : x)
                add_square(norms[c].get(), row[c], scratch.get());
            mpfr_sqrt(norms[c].get(), norms[c].get(), MPFR_RNDU);
        }
    }
    return norms;
}

bool all_finite(const hp_matrix& x)
{
    for (const auto& row : x)
        for (const auto& e : row)
            if (!isfinite(e))
                return false;
    return true;
}

// The sum of squares and the largest of the bounds of one row's entries.
struct row_bound {
    bound_number squares;
    bound_number largest;
};

void add_entry(row_bound& r, mpfr_srcptr entry)
{
    mpfr_fma(r.squares.get(), entry, entry, r.squares.get(), MPFR_RNDU);
    if (mpfr_cmp(entry, r.largest.get()) > 0)
        mpfr_set(r.largest.get(), entry, MPFR_RNDU);
}

// The Frobenius norm and the largest entry over all rows, from above, in
// the rows' order.
void fold_rows(const std::vector<row_bound>& rows, mpfr_ptr norm, mpfr_ptr largest)
{
    mpfr_set_zero(norm, 1);
    mpfr_set_zero(largest, 1);
    for (const auto& r : rows) {
        mpfr_add(norm, norm, r.squares.get(), MPFR_RNDU);
        if (mpfr_cmp(r.largest.get(), largest) > 0)
            mpfr_set(largest, r.largest.get(), MPFR_RNDU);
    }
    mpfr_sqrt(norm, norm, MPFR_RNDU);
}

// Rows of the Gram matrix formed at a time: its upper triangle in stripes,
// so that the work is about half and a stripe's cells still fill the
// batches; a Gram matrix of at most two stripes is formed whole.
constexpr std::uint64_t stripe_rows = 16;

// fl(B^T B) of a square B: each stripe of rows from its diagonal on by
// product_block, the cells below the diagonal mirrored, which are the same
// sums of the same products.
hp_matrix block_gram(const hp_matrix& b)
{
    const std::uint64_t k = b.size();
    const std::uint64_t height = k <= 2 * stripe_rows ? k : stripe_rows;
    hp_matrix gram(k, hp_vector(k));
    for (std::uint64_t first = 0; first < k; first += height) {
        const std::uint64_t last = std::min(k, first + height);
        hp_matrix rows(last - first, hp_vector(k)), stripe; // columns first ... last - 1 of B
        for (std::uint64_t l = 0; l < k; ++l)
            for (std::uint64_t i = first; i < last; ++i)
                rows[i - first][l] = b[l][i];
        linalg_detail::product_block(rows, b, 0, first, stripe);
        for (std::uint64_t i = first; i < last; ++i)
            for (std::uint64_t j = i; j < k; ++j) {
                gram[i][j] = stripe[i - first][j - first];
                gram[j][i] = gram[i][j];
            }
    }
    return gram;
}

// fl(X^T X) for X of m rows and k columns: X itself where it is square,
// else the sum, block after block, of B^T B over blocks B of k rows (the
// last one completed by zero rows). A product passes its own rounding, at
// most k - 1 in its block's sum and one per later block: fewer than
// k + ceil(m / k).
hp_matrix rounded_gram(const hp_matrix& x, std::uint64_t k)
{
    const std::uint64_t m = x.size();
    if (m == k)
        return block_gram(x);
    hp_matrix gram;
    for (std::uint64_t first = 0; first < m; first += k) {
        hp_matrix block(k, hp_vector(k));
        for (std::uint64_t i = first; i < std::min(m, first + k); ++i)
            block[i - first] = x[i];
        hp_matrix product = block_gram(block);
        if (first == 0) {
            gram = std::move(product);
            continue;
        }
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(k * k))
        for (std::uint64_t a = 0; a < k; ++a)
            for (std::uint64_t b = 0; b < k; ++b)
                gram[a][b] += product[a][b];
    }
    return gram;
}

// ||X^T X - I||_F and max |X^T X - I| from above; false where a rounded
// product left the range.
bool orthogonality_bounds(const hp_matrix& x, std::uint64_t k, mpfr_ptr norm, mpfr_ptr largest)
{
    const std::uint64_t m = x.size();
    const hp_matrix gram = rounded_gram(x, k);
    if (!all_finite(gram))
        return false;
    const auto norms = column_norms(x, k);
    bound_number gamma, underflow;
    gamma_of(gamma.get(), k + (m + k - 1) / k);
    underflow_of(underflow.get(), m + k + 1, may_flush(x));
    std::vector<row_bound> rows(k);
#pragma omp parallel if (worth_a_parallel_region(k * k / 4))
    {
        bound_number lo, hi, entry, scale;
#pragma omp for schedule(static)
        for (std::uint64_t a = 0; a < k; ++a) {
            mpfr_mul(scale.get(), gamma.get(), norms[a].get(), MPFR_RNDU);
            for (std::uint64_t b = 0; b < k; ++b) {
                const mpfr_view g(gram[a][b], mpfr_bridge::limb_count);
                mpfr_sub_ui(lo.get(), g.get(), a == b ? 1 : 0, MPFR_RNDD);
                mpfr_sub_ui(hi.get(), g.get(), a == b ? 1 : 0, MPFR_RNDU);
                mpfr_abs(entry.get(), mpfr_cmpabs(lo.get(), hi.get()) > 0 ? lo.get() : hi.get(), MPFR_RNDU);
                mpfr_fma(entry.get(), scale.get(), norms[b].get(), entry.get(), MPFR_RNDU);
                mpfr_add(entry.get(), entry.get(), underflow.get(), MPFR_RNDU);
                add_entry(rows[a], entry.get());
            }
        }
    }
    fold_rows(rows, norm, largest);
    return true;
}

// Rows of the residual formed at a time, so that its working matrices stay
// within a few rows of A while the products fill the batches.
constexpr std::uint64_t residual_rows = 64;

// Rows first ... first + w.size() - 1 of fl(a - fl(W V^T)), W those rows
// of fl(U S), vt = V^T square.
hp_matrix rounded_residual_rows(const hp_matrix& a, const hp_matrix& w, const hp_matrix& vt, std::uint64_t first)
{
    hp_matrix e;
    linalg_detail::product_block(w, vt, 0, 0, e);
    const std::uint64_t rows = w.size(), n = vt.size();
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(rows * n))
    for (std::uint64_t i = 0; i < rows; ++i)
        for (std::uint64_t j = 0; j < n; ++j)
            e[i][j] = a[first + i][j] - e[i][j];
    return e;
}

// Rows first ... last - 1 of fl(U S).
hp_matrix scaled_rows(const hp_matrix& u, const hp_vector& sigma, std::uint64_t first, std::uint64_t last)
{
    const std::uint64_t k = sigma.size();
    hp_matrix w(last - first, hp_vector(k));
#pragma omp parallel for schedule(static) if (worth_a_parallel_region((last - first) * k))
    for (std::uint64_t i = first; i < last; ++i)
        for (std::uint64_t c = 0; c < k; ++c)
            w[i - first][c] = u[i][c] * sigma[c];
    return w;
}

// What bounds each entry of a row of the residual beyond its computed value.
struct residual_terms {
    bound_number gamma;                          // gamma_(k + 2)
    std::vector<bound_number> v_norms, floors;   // ||v_j||, and 8 (k + 2) eta (1 + k ||v_j||)
};

// The bound of every entry of rows first ... of the residual, from the
// computed rows e and the rows w of W, into rows; the floor of flushed
// results only where some operand of these rows may flush.
void bound_residual_rows(const hp_matrix& e, const hp_matrix& w, bool flushes, const residual_terms& t,
                         std::vector<row_bound>& rows, std::uint64_t first)
{
    const auto w_norms = row_norms(w);
    const std::uint64_t n = t.v_norms.size();
#pragma omp parallel if (worth_a_parallel_region(e.size() * n / 4))
    {
        bound_number entry, widened, scale;
#pragma omp for schedule(static)
        for (std::uint64_t i = 0; i < e.size(); ++i) {
            mpfr_mul(scale.get(), t.gamma.get(), w_norms[i].get(), MPFR_RNDU);
            for (std::uint64_t j = 0; j < n; ++j) {
                const mpfr_view computed(e[i][j], mpfr_bridge::limb_count);
                mpfr_abs(entry.get(), computed.get(), MPFR_RNDU);
                mpfr_mul_2si(widened.get(), entry.get(), unit_roundoff_exponent + 1, MPFR_RNDU);
                mpfr_add(entry.get(), entry.get(), widened.get(), MPFR_RNDU);
                mpfr_fma(entry.get(), scale.get(), t.v_norms[j].get(), entry.get(), MPFR_RNDU);
                if (flushes)
                    mpfr_add(entry.get(), entry.get(), t.floors[j].get(), MPFR_RNDU);
                add_entry(rows[first + i], entry.get());
            }
        }
    }
}

// The terms of the bound that V and k fix.
void fill_residual_terms(residual_terms& t, const hp_matrix& v, std::uint64_t k)
{
    const std::uint64_t n = v.size();
    t.v_norms = row_norms(v);
    t.floors = std::vector<bound_number>(n);
    gamma_of(t.gamma.get(), k + 2);
    bound_number underflow;
    underflow_of(underflow.get(), k + 2, true);
    for (std::uint64_t j = 0; j < n; ++j) {
        mpfr_mul_ui(t.floors[j].get(), t.v_norms[j].get(), k, MPFR_RNDU);
        mpfr_add_ui(t.floors[j].get(), t.floors[j].get(), 1, MPFR_RNDU);
        mpfr_mul(t.floors[j].get(), t.floors[j].get(), underflow.get(), MPFR_RNDU);
    }
}

// ||A - U S V^T||_F and max |A - U S V^T| from above, V square, a few rows
// at a time; false where a rounded product left the range. With W = fl(U S),
// R = fl(W V^T) and the computed E = fl(A - R):
//   |E_exact| <= (1 + 2u) |E| + (gamma_k + 2u) ||w_i|| ||v_j|| + 8 (k + 2) eta (1 + k ||v_j||),
// the 2u for the roundings of W and of the difference.
bool residual_bounds(const hp_matrix& a, const hp_matrix& u, const hp_vector& sigma, const hp_matrix& v,
                     mpfr_ptr norm, mpfr_ptr largest)
{
    const std::uint64_t m = a.size(), n = v.size(), k = sigma.size();
    hp_matrix vt(k, hp_vector(n));
    for (std::uint64_t j = 0; j < n; ++j)
        for (std::uint64_t c = 0; c < k; ++c)
            vt[c][j] = v[j][c];
    residual_terms terms;
    fill_residual_terms(terms, v, k);
    const bool factors_flush = may_flush(v) || may_flush({sigma});
    std::vector<row_bound> rows(m);
    for (std::uint64_t first = 0; first < m; first += residual_rows) {
        const std::uint64_t last = std::min(m, first + residual_rows);
        const hp_matrix w = scaled_rows(u, sigma, first, last);
        const hp_matrix e = rounded_residual_rows(a, w, vt, first);
        if (!all_finite(e))
            return false;
        const bool flushes = factors_flush || may_flush(w) || may_flush(a, first, last) || may_flush(u, first, last);
        bound_residual_rows(e, w, flushes, terms, rows, first);
    }
    fold_rows(rows, norm, largest);
    return true;
}

// x of the bounds' precision as an hp_float no smaller than it.
hp_float upper_of(mpfr_srcptr x)
{
    mpfr_number wide;
    mpfr_set(wide.get(), x, MPFR_RNDU);
    return upper_hp_float(wide.get());
}

} // namespace

svd_quality refinement_quality(const hp_matrix& a, const hp_matrix& u, const hp_vector& sigma, const hp_matrix& v)
{
    const std::uint64_t k = sigma.size();
    bound_number e_norm, e_largest, u_norm, u_largest, v_norm, v_largest;
    // The kernels take a square V; the range's edges take the directed form.
    if (k == 0 || v.size() != k || !residual_bounds(a, u, sigma, v, e_norm.get(), e_largest.get()) ||
        !orthogonality_bounds(u, k, u_norm.get(), u_largest.get()) ||
        !orthogonality_bounds(v, k, v_norm.get(), v_largest.get()))
        return decomposition_quality(a, u, sigma, v);

    svd_quality q;
    bound_number eta, bound;
    mpfr_add(eta.get(), u_norm.get(), v_norm.get(), MPFR_RNDU);
    const bool valid = mpfr_cmp_ui(eta.get(), 1) <= 0;
    q.error_bounds.resize(k);
    for (std::uint64_t i = 0; i < k; ++i) {
        if (!valid) {
            q.error_bounds[i] = std::numeric_limits<hp_float>::infinity();
            continue;
        }
        const mpfr_view s(sigma[i], mpfr_bridge::limb_count);
        mpfr_abs(bound.get(), s.get(), MPFR_RNDU);
        mpfr_fma(bound.get(), bound.get(), eta.get(), e_norm.get(), MPFR_RNDU);
        q.error_bounds[i] = upper_of(bound.get());
    }
    set_largest_entry_measures(a, e_largest.get(), u_largest.get(), v_largest.get(), upper_of, q);
    return q;
}

} // namespace decomposition_detail

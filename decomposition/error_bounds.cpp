// decomposition_quality -- rigorous bounds on the singular values of a
// decomposition, its residual and the orthogonality of its factors, by MPFR
// with directed rounding
//
//   |sigma_i(A) - s_i| <= ||A - U S V^T||_F + s_i (||U^T U - I||_F + ||V^T V - I||_F)
//
// Weyl's inequality bounds sigma_i(A) - sigma_i(U S V^T) by ||E||_2 <= ||E||_F,
// and sigma_i(U S V^T) lies between sigma_min(U) sigma_min(V) s_i and
// sigma_max(U) sigma_max(V) s_i, where sigma_max(X)^2 <= 1 + eta_X and
// sigma_min(X)^2 >= 1 - eta_X; for eta_U + eta_V <= 1 both ends lie within
// s_i (eta_U + eta_V) of s_i. Every entry of E and of the Gram matrices is
// enclosed in an interval whose lower end is summed rounding down and whose
// upper end rounding up; magnitudes, squares, sums and square roots of what is
// bounded from above round up. So the bound holds for the exact sigma_i(A)
// whatever the rounding errors of the decomposition itself.
#include "error_bounds.hpp"
#include "numbers/mpfr_bridge.hpp"
#include "numbers.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace decomposition_detail {

namespace {

using backend = mpfr_bridge::backend;
using mpfr_bridge::mpfr_number;
using mpfr_bridge::mpfr_view;
constexpr int limb_count = mpfr_bridge::limb_count;

// The views of a whole matrix, row by row.
std::vector<std::vector<mpfr_view>> views_of(const hp_matrix& m)
{
    std::vector<std::vector<mpfr_view>> v(m.size());
    for (std::uint64_t i = 0; i < m.size(); ++i) {
        v[i].reserve(m[i].size());
        for (const auto& x : m[i])
            v[i].emplace_back(x);
    }
    return v;
}

// max = max(max, |lo|, |hi|): the largest magnitude in [lo, hi].
void widen_to_magnitude(mpfr_ptr magnitude, mpfr_srcptr lo, mpfr_srcptr hi)
{
    if (mpfr_cmpabs(lo, hi) > 0)
        mpfr_abs(magnitude, lo, MPFR_RNDU);
    else
        mpfr_abs(magnitude, hi, MPFR_RNDU);
}

// The sum of squares and the largest magnitude of the entries of one row of a
// matrix that is bounded entry by entry.
struct row_bound {
    mpfr_number squares;
    mpfr_number largest;
};

// Upward: sum over rows of the squares, its square root, and the largest entry.
void fold_rows(std::vector<row_bound>& rows, mpfr_ptr norm, mpfr_ptr largest)
{
    mpfr_set_zero(norm, 1);
    mpfr_set_zero(largest, 1);
    for (auto& r : rows) {
        mpfr_add(norm, norm, r.squares.get(), MPFR_RNDU);
        if (mpfr_cmp(r.largest.get(), largest) > 0)
            mpfr_set(largest, r.largest.get(), MPFR_RNDU);
    }
    mpfr_sqrt(norm, norm, MPFR_RNDU);
}

// ||A - U S V^T||_F and max |A - U S V^T|, from above; each row of A by one thread.
void residual_bounds(const hp_matrix& a, const hp_matrix& u, const hp_vector& sigma,
                     const hp_matrix& v, mpfr_ptr norm, mpfr_ptr largest)
{
    const std::uint64_t m = a.size();
    const std::uint64_t k = sigma.size();
    const auto av = views_of(a);
    const auto uv = views_of(u);
    const auto vv = views_of(v);
    std::vector<mpfr_view> sv;
    sv.reserve(k);
    for (const auto& s : sigma)
        sv.emplace_back(s);
    std::vector<row_bound> rows(m);
#pragma omp parallel if (worth_a_parallel_region(m * k * k))
    {
        std::vector<mpfr_number> w_lo(k), w_hi(k);
        mpfr_number lo, hi, e_lo, e_hi, magnitude;
#pragma omp for schedule(static)
        for (std::uint64_t i = 0; i < m; ++i) {
            // Row i of U S as intervals.
            for (std::uint64_t c = 0; c < k; ++c) {
                mpfr_mul(w_lo[c].get(), uv[i][c].get(), sv[c].get(), MPFR_RNDD);
                mpfr_mul(w_hi[c].get(), uv[i][c].get(), sv[c].get(), MPFR_RNDU);
            }
            row_bound& r = rows[i];
            for (std::uint64_t j = 0; j < av[i].size(); ++j) {
                mpfr_set_zero(lo.get(), 1);
                mpfr_set_zero(hi.get(), 1);
                for (std::uint64_t c = 0; c < k; ++c) {
                    mpfr_srcptr x = vv[j][c].get();
                    // [w_lo, w_hi] x: the ends swap for a negative x.
                    const bool negative = mpfr_sgn(x) < 0;
                    mpfr_fma(lo.get(), negative ? w_hi[c].get() : w_lo[c].get(), x, lo.get(), MPFR_RNDD);
                    mpfr_fma(hi.get(), negative ? w_lo[c].get() : w_hi[c].get(), x, hi.get(), MPFR_RNDU);
                }
                mpfr_sub(e_lo.get(), av[i][j].get(), hi.get(), MPFR_RNDD);
                mpfr_sub(e_hi.get(), av[i][j].get(), lo.get(), MPFR_RNDU);
                widen_to_magnitude(magnitude.get(), e_lo.get(), e_hi.get());
                mpfr_fma(r.squares.get(), magnitude.get(), magnitude.get(), r.squares.get(), MPFR_RNDU);
                if (mpfr_cmp(magnitude.get(), r.largest.get()) > 0)
                    mpfr_set(r.largest.get(), magnitude.get(), MPFR_RNDU);
            }
        }
    }
    fold_rows(rows, norm, largest);
}

// ||X^T X - I||_F and max |X^T X - I| from above, for X of k columns; each row
// of the Gram matrix (its part on and right of the diagonal) by one thread.
void orthogonality_bounds(const hp_matrix& x, std::uint64_t k, mpfr_ptr norm, mpfr_ptr largest)
{
    const std::uint64_t m = x.size();
    const auto xv = views_of(x);
    std::vector<row_bound> rows(k);
#pragma omp parallel if (worth_a_parallel_region(k * k * m))
    {
        mpfr_number lo, hi, magnitude, square;
#pragma omp for schedule(dynamic, 1)
        for (std::uint64_t a = 0; a < k; ++a) {
            row_bound& r = rows[a];
            for (std::uint64_t b = a; b < k; ++b) {
                mpfr_set_zero(lo.get(), 1);
                mpfr_set_zero(hi.get(), 1);
                for (std::uint64_t l = 0; l < m; ++l) {
                    mpfr_fma(lo.get(), xv[l][a].get(), xv[l][b].get(), lo.get(), MPFR_RNDD);
                    mpfr_fma(hi.get(), xv[l][a].get(), xv[l][b].get(), hi.get(), MPFR_RNDU);
                }
                if (a == b) {
                    mpfr_sub_ui(lo.get(), lo.get(), 1, MPFR_RNDD);
                    mpfr_sub_ui(hi.get(), hi.get(), 1, MPFR_RNDU);
                }
                widen_to_magnitude(magnitude.get(), lo.get(), hi.get());
                mpfr_sqr(square.get(), magnitude.get(), MPFR_RNDU);
                // The cell below the diagonal is the same.
                if (a != b)
                    mpfr_mul_2ui(square.get(), square.get(), 1, MPFR_RNDU);
                mpfr_add(r.squares.get(), r.squares.get(), square.get(), MPFR_RNDU);
                if (mpfr_cmp(magnitude.get(), r.largest.get()) > 0)
                    mpfr_set(r.largest.get(), magnitude.get(), MPFR_RNDU);
            }
        }
    }
    fold_rows(rows, norm, largest);
}

} // namespace

// Only the exponent range can round x: it has the working precision.
hp_float upper_hp_float(mpfr_srcptr x)
{
    if (mpfr_nan_p(x))
        return std::numeric_limits<hp_float>::quiet_NaN();
    if (mpfr_inf_p(x) || mpfr_get_exp(x) - 1 > backend::max_exponent)
        return mpfr_signbit(x) ? -std::numeric_limits<hp_float>::infinity()
                               : std::numeric_limits<hp_float>::infinity();
    if (mpfr_zero_p(x))
        return 0;
    if (mpfr_get_exp(x) - 1 < backend::min_exponent)
        return mpfr_signbit(x) ? hp_float(0) : ldexp(hp_float(1), backend::min_exponent);
    hp_float r = 1;
    backend& b = r.backend();
    b.bits().resize(limb_count, limb_count);
    const auto* limbs = static_cast<const mp_limb_t*>(mpfr_custom_get_significand(x));
    std::copy(limbs, limbs + limb_count, b.bits().limbs());
    b.exponent() = static_cast<backend::exponent_type>(mpfr_get_exp(x) - 1);
    b.sign() = mpfr_signbit(x);
    return r;
}

svd_quality decomposition_quality(const hp_matrix& a, const hp_matrix& u, const hp_vector& sigma,
                                  const hp_matrix& v)
{
    const std::uint64_t k = sigma.size();
    mpfr_number e_norm, e_largest, u_norm, u_largest, v_norm, v_largest;
    residual_bounds(a, u, sigma, v, e_norm.get(), e_largest.get());
    orthogonality_bounds(u, k, u_norm.get(), u_largest.get());
    orthogonality_bounds(v, k, v_norm.get(), v_largest.get());

    svd_quality q;
    mpfr_number eta, bound;
    mpfr_add(eta.get(), u_norm.get(), v_norm.get(), MPFR_RNDU);
    const bool valid = mpfr_cmp_ui(eta.get(), 1) <= 0;
    q.error_bounds.resize(k);
    for (std::uint64_t i = 0; i < k; ++i) {
        if (!valid) {
            q.error_bounds[i] = std::numeric_limits<hp_float>::infinity();
            continue;
        }
        const mpfr_view s(sigma[i]);
        mpfr_fma(bound.get(), s.get(), eta.get(), e_norm.get(), MPFR_RNDU);
        q.error_bounds[i] = upper_hp_float(bound.get());
    }

    set_largest_entry_measures(a, e_largest.get(), u_largest.get(), v_largest.get(), upper_hp_float, q);
    return q;
}

void set_largest_entry_measures(const hp_matrix& a, mpfr_ptr residual, mpfr_srcptr u_largest,
                                mpfr_srcptr v_largest, hp_float (*upper)(mpfr_srcptr), svd_quality& q)
{
    hp_float scale = 0;
    for (const auto& row : a)
        for (const auto& x : row)
            if (abs(x) > scale)
                scale = abs(x);
    if (scale == 0) {
        q.residual = 0;
    } else {
        const mpfr_view s(scale);
        mpfr_div(residual, residual, s.get(), MPFR_RNDU);
        q.residual = upper(residual);
    }
    q.orthogonality_u = upper(u_largest);
    q.orthogonality_v = upper(v_largest);
}

} // namespace decomposition_detail

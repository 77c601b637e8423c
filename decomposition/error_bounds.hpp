// Rigorous bounds on the singular values of a decomposition and the quality
// of its factors.
#pragma once

#include "decomposition.hpp"

#include <mpfr.h>

namespace decomposition_detail {

// The quality of a = u diag(sigma) v^T (a m x n, u m x k, v n x k, sigma
// decreasing, k = min(m, n)) with directed rounding throughout:
//     |sigma_i(a) - sigma_i| <= ||E||_F + sigma_i (eta_u + eta_v),
// E = a - u diag(sigma) v^T, eta = ||X^T X - I||_F, valid when
// eta_u + eta_v <= 1 (the bound is +inf otherwise).
svd_quality decomposition_quality(const hp_matrix& a, const hp_matrix& u, const hp_vector& sigma,
                                  const hp_matrix& v);

// The same measures (error bounds per value, the residual, the orthogonality
// of U and V, each from above and valid for the exact singular values of a)
// from matrix products rounded to nearest with a-priori bounds on their
// errors, for a tall a (m x n, m >= n), U m x n and V n x n: the
// refinement's final check. Above decomposition_quality's by about
// (m + n) 2^-4096 at the scale of the entries, and not 0 where a product is
// not; the same bits for every thread count and product path. Other shapes,
// and factors whose products leave the exponent range, get
// decomposition_quality itself.
svd_quality refinement_quality(const hp_matrix& a, const hp_matrix& u, const hp_vector& sigma, const hp_matrix& v);

// x (of the working precision, an upper bound) as an hp_float no smaller than
// it: +inf beyond the exponent range, the smallest positive value below it.
hp_float upper_hp_float(mpfr_srcptr x);

// q's residual (max |A - U S V^T| / max |a|) and orthogonality measures from
// upper bounds of the three largest entries, each made an hp_float no
// smaller than it by upper.
void set_largest_entry_measures(const hp_matrix& a, mpfr_ptr residual, mpfr_srcptr u_largest,
                                mpfr_srcptr v_largest, hp_float (*upper)(mpfr_srcptr), svd_quality& q);

} // namespace decomposition_detail

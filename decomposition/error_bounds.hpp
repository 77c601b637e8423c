// Rigorous bounds on the singular values of a decomposition and the quality
// of its factors.
#pragma once

#include "decomposition.hpp"

namespace decomposition_detail {

// The quality of a = u diag(sigma) v^T (a m x n, u m x k, v n x k, sigma
// decreasing, k = min(m, n)) with directed rounding throughout:
//     |sigma_i(a) - sigma_i| <= ||E||_F + sigma_i (eta_u + eta_v),
// E = a - u diag(sigma) v^T, eta = ||X^T X - I||_F, valid when
// eta_u + eta_v <= 1 (the bound is +inf otherwise).
svd_quality decomposition_quality(const hp_matrix& a, const hp_matrix& u, const hp_vector& sigma,
                                  const hp_matrix& v);

} // namespace decomposition_detail

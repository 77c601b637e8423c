// The SVD of a small square block by one-sided (Hestenes) Jacobi, for the
// blocks of U^T A V that refinement cannot separate.
#pragma once

#include "mpfr_matrix.hpp"

namespace decomposition_detail {

// b = w_u diag(sigma) w_v^T for the c x c block b, at b's precision: the rows
// of left and right are the columns of w_u and w_v, orthonormal to that
// precision, sigma decreasing. A zero or rank-deficient block gets its left
// columns completed from unit vectors. Columns are taken as orthogonal once
// their coupling is at most negligible times the larger column's norm (the
// rounding level of the whole matrix).
void block_svd(const mpfr_matrix& b, mpfr_srcptr negligible, mpfr_matrix& left, mpfr_matrix& right);

} // namespace decomposition_detail

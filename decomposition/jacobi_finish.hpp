// The Jacobi finish of the refinement: every singular value of a graded
// matrix to relative accuracy, not only to the working precision of sigma_1.
#pragma once

#include "mpfr_matrix.hpp"

namespace decomposition_detail {

// a (m x n, m >= n) and the columns of V as the rows of vt (n x n), orthonormal
// to the working precision with A V nearly orthogonal. G = A V is formed row by
// row, its columns made orthogonal by one-sided Jacobi with the rotations
// applied to V, and sigma (n x 1) set to their norms, the columns of U (the
// rows of ut, n x m) to their directions, completed by unit vectors where a
// column is zero. Every rotation and every row of G carries an error relative
// to that row, so for a = D B (D diagonal) the values have a relative error of
// about 2^-4096 kappa(B) and not only 2^-4096 sigma_1. False when the sweeps
// did not converge.
bool jacobi_finish(const mpfr_matrix& a, mpfr_matrix& vt, mpfr_matrix& ut, mpfr_matrix& sigma);

} // namespace decomposition_detail

// The steps of the refinement of a square SVD: U^T A V made diagonal and U, V
// orthonormal at increasing precision.
#pragma once

#include "mpfr_matrix.hpp"

namespace decomposition_detail {

// The working precision of the last steps, a few guard bits above hp_float's.
inline constexpr mpfr_prec_t refinement_precision = 4096 + 64;

// a (n x n) and the columns of U and V as the rows of ut and vt, nearly
// orthonormal with U^T a V nearly diagonal. Refines ut and vt in place and
// sets sigma (n x 1) to the singular values of the columns; false when the
// steps did not converge within step_cap.
bool refine_factors(const mpfr_matrix& a, mpfr_matrix& ut, mpfr_matrix& vt, mpfr_matrix& sigma, int step_cap);

} // namespace decomposition_detail

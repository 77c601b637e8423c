// V made orthonormal where the eigenvector solves leave it short of working
// precision, and the singular values of the vectors it mends taken from A.
#pragma once

#include "linalg.hpp"

namespace decomposition_detail {

// rows: the unit eigenvectors of ata, the rounded A^T A of a (m x n, m >= n),
// one row per singular value of sigma, which decreases. A plain solve leaves
// max |V^T V - I| near 2^-4096 n, unless two eigenvalues lie closer than
// about 2^-96 of lambda_1, a solve divides by a last component far below the
// largest, or a level left its eigenvalue inexact (the deep levels of a
// graded matrix find none at all). Where it exceeds 2^-4000
// (first_row_off_orthonormal), each row from the first row off on is made
// orthogonal to the rows before it, in order; a row of a positive value whose
// residual at its Rayleigh quotient then exceeds 2^-4000 n max |ata| is
// solved again as the eigenvector of the largest eigenvalue in their
// complement. Each takes the solve's sign, and its value becomes ||a x||,
// which the rounding of ata does not limit. Returns whether it mended; the
// values may then need sorting again.
bool mend_right_vectors(const hp_matrix& a, const hp_matrix& ata, hp_vector& sigma, hp_matrix& rows);

} // namespace decomposition_detail

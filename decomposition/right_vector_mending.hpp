// V made orthonormal where the eigenvector solves leave it short of working
// precision, and the singular values of the vectors it mends taken from A.
#pragma once

#include "linalg.hpp"

namespace decomposition_detail {

// V stands as solved while max |V^T V - I| <= 2^-4000; a plain solve leaves
// it near 2^-4096 n, unless two eigenvalues lie closer than about 2^-96 of
// λ_1, a solve divides by a last component far below the largest, or a
// level left its eigenvalue inexact.
inline constexpr int right_orthogonality_exponent = -4000;

// rows: the unit eigenvectors of ata, the rounded A^T A of a (m x n, m >= n),
// one row per singular value of sigma, which decreases. Where the check above
// fails, every row of a positive value from the first failing row on is solved
// again (complete pivoting at its Rayleigh quotient, until its residual is
// within 2^-4000 n max |ata|, at most four solves), then made orthogonal to
// the rows before it (Gram-Schmidt twice, in order), its sign the solve's, and
// its value ||a x||, which no rounding of ata limits. Returns whether it
// mended; the values may then need sorting again.
bool mend_right_vectors(const hp_matrix& a, const hp_matrix& ata, hp_vector& sigma, hp_matrix& rows);

} // namespace decomposition_detail

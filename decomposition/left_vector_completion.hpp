// U made orthonormal where A V S^-1 leaves it short.
#pragma once

#include "linalg.hpp"

namespace decomposition_detail {

// U (m x k, columns in order of decreasing sigma) made orthonormal: the columns
// of non-zero sigma by Gram-Schmidt applied twice, each against those before
// it, and the columns of zero sigma replaced by unit vectors e_j made
// orthogonal to all before them, e_j chosen where the set spans least.
void orthonormalise_left_vectors(hp_matrix& u, const hp_vector& sigma);

// Whether max |U^T U - I| <= 2^-4000 for U = A V S^-1 (m x k): where V is
// orthonormal, U still is not when two values below about 2^-48 sigma_1 meet
// the rounding of A^T A, which their product magnifies.
bool left_vectors_orthonormal(const hp_matrix& u);

} // namespace decomposition_detail

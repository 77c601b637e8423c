// The recursion behind compute_svd: one eigenvalue of A^T A per level.
#pragma once

#include "decomposition_context.hpp"
#include "linalg.hpp"

#include <cstdint>

namespace decomposition_detail {

// Eigenvalues and unit eigenvectors of the symmetric matrix, one per level of
// recursion. The top-level call passes values and vectors empty and level 0,
// and keeps the matrix in context.saved_matrix; a call that finds them
// non-empty takes itself for level `level` of a running decomposition. On
// return from the top-level call values[k] is the square root of the k-th
// eigenvalue found (the singular value) and row k of vectors its unit
// eigenvector of the top-level matrix.
void compute_evd(hp_matrix matrix, hp_vector& values, hp_matrix& vectors, std::uint64_t level,
                 decomposition_context& context);

} // namespace decomposition_detail

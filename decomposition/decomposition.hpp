// Singular value decomposition A = U S V^T of a square 4096-bit matrix,
// through the eigen-decomposition of A^T A by power iteration and deflation.
#pragma once

#include "linalg.hpp"

#include <cstdint>

// s, u, v (passed empty) become the n x n factors of a = u s v^T.
void compute_svd(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v);

// Eigenvalues and unit eigenvectors of the symmetric matrix, one per level of
// recursion. The top-level call passes values and vectors empty and level 0.
void compute_evd(hp_matrix matrix, hp_vector& values, hp_matrix& vectors, std::uint64_t level);

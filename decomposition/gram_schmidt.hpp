// Orthonormal sets and small symmetric eigen-solves, for the eigenspaces and
// for U.
#pragma once

#include "linalg.hpp"

#include <cstdint>

namespace decomposition_detail {

// rows[r] made orthogonal to rows[0 .. r - 1] (orthonormal already) by
// classical Gram-Schmidt applied twice, then normalised. Returns false, with
// rows[r] left unnormalised, when less than 2^-64 of its length is left.
bool gram_schmidt_twice(hp_matrix& rows, std::uint64_t r);

// The eigenvalues of a small symmetric matrix (cyclic Jacobi, at most 60
// sweeps): h becomes diagonal, and w (passed empty) the orthogonal matrix
// whose columns are the eigenvectors.
void symmetric_jacobi(hp_matrix& h, hp_matrix& w);

} // namespace decomposition_detail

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

// A set of factors stands as orthonormal while max |X^T X - I| <= 2^-4000,
// far above the 2^-4096 k that rounding leaves.
inline constexpr int orthonormal_set_exponent = -4000;

// The first of the rows (k of length n) that is off an orthonormal set: the
// smallest j with |rows[i] . rows[j] - delta_ij| > 2^-4000 for some i; k
// where none is, or where some product is not finite.
std::uint64_t first_row_off_orthonormal(const hp_matrix& rows);

// The eigenvalues of a small symmetric matrix (cyclic Jacobi, at most 60
// sweeps): h becomes diagonal, and w (passed empty) the orthogonal matrix
// whose columns are the eigenvectors.
void symmetric_jacobi(hp_matrix& h, hp_matrix& w);

} // namespace decomposition_detail

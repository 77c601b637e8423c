// Hestenes' one-sided Jacobi: the rows of a matrix (the columns of G) made
// orthogonal by plane rotations, in parallel and with bits that do not depend
// on the thread count.
#pragma once

#include "mpfr_matrix.hpp"

#include <vector>

namespace decomposition_detail {

// Rotates pairs of rows of gt, the same rotations applied to the rows of vt,
// until no pair g_i, g_j has |g_i . g_j| > tol |g_i| |g_j| and
// |g_i . g_j| > floor max(|g_i|, |g_j|) (floor 0: the relative test alone),
// pairs whose rows both have a norm of at most noise aside.
// A sweep is n - 1 stages of the round-robin ordering (n + 1 for odd n), each
// of n / 2 disjoint pairs that threads rotate at once; every rotation is
// computed by one thread from its two rows alone, so the bits are the same for
// every thread count. The arithmetic is at gt's precision. False when
// sweep_cap sweeps still rotated.
bool orthogonalise_rows(mpfr_matrix& gt, mpfr_matrix& vt, mpfr_srcptr tol, mpfr_srcptr floor, mpfr_srcptr noise,
                        int sweep_cap);

// The rows of x orthonormal, in order: the direction of each row where it keeps
// more than least of its squared length after it is made orthogonal (twice) to
// the rows before, elsewhere the unit vector the rows before span least. Rows
// marked in `fixed` are taken as they are (already orthonormal to each other).
void orthonormal_rows(mpfr_matrix& x, double least, const std::vector<bool>& fixed);

} // namespace decomposition_detail

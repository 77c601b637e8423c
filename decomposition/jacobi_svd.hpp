// The SVD by one-sided Jacobi at the refinement's precision: the finish that
// gives every singular value of a graded matrix its relative accuracy, not
// only the working precision of sigma_1.
#pragma once

#include "mpfr_matrix.hpp"

#include <cstdint>

namespace decomposition_detail {

// The columns of G given as the rows of gt (k x l) made orthogonal by
// one-sided Jacobi, the rotations applied to the rows of wt (k x c) as well.
// Then sigma (keep x 1, keep <= min(k, l)) holds the keep largest column
// norms in decreasing order, directions (keep x l) the directions of those
// columns (unit vectors orthogonal to the others where a column is zero) and
// wt only the rows of those columns, in that order. Every rotation carries
// an error relative to the rows of G it combines, so for G = B D (D diagonal)
// or G = A V with A = D B, the values have a relative error of about
// 2^-4096 kappa(B). Pairs of columns both of norm at most noise are left
// alone, and those columns get unit vectors as directions (the rounding
// noise of zero values; noise 0: none).
// False when the sweeps did not converge.
bool jacobi_svd(mpfr_matrix gt, mpfr_matrix& wt, std::uint64_t keep, mpfr_srcptr noise, mpfr_matrix& directions,
                mpfr_matrix& sigma);

// The columns of a v (a m x n, the columns of v the rows of vt) as the rows
// of the result (n x m), each entry a dot product of a row of a, so that a
// row-graded a keeps its grading; at vt's precision.
mpfr_matrix columns_of_product(const mpfr_matrix& a, const mpfr_matrix& vt);

// The rows of vt (n x l, nearly orthonormal) made orthonormal to vt's
// precision where they are not yet: V <- V (I + (I - V^T V) / 2), which
// squares the defect. The refinement's last update leaves a defect of about
// its error squared times sigma_1 / sigma_n, which a wide range of values
// makes larger than the working precision.
void orthonormalise(mpfr_matrix& vt);

// The identity of order n at precision p.
mpfr_matrix identity_matrix(std::uint64_t n, mpfr_prec_t p);

} // namespace decomposition_detail

// The decomposition by refinement of a double-precision SVD.
#pragma once

#include "decomposition.hpp"
#include "decomposition_context.hpp"

namespace decomposition_detail {

// s (k x k), u (m x k) and v (n x k) of a = u s v^T, k = min(m, n): LAPACK's
// double-precision SVD of a scaled copy of a, refined at increasing precision
// to the working precision, with a one-sided Jacobi finish where the values
// span more than 2^64 (every value of a = D B, D diagonal, to a relative
// error of about 2^-4096 kappa(B)); one-sided Jacobi alone where the rows or
// the columns of a span more than double's range, or the steps do not
// converge within context.refinement_step_cap. When the Jacobi does not
// converge either, or the final check of the residual and the orthogonality
// fails, the result is thin_svd's instead.
void refined_svd(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v, svd_quality* quality,
                 decomposition_context& context, const svd_progress_observer* progress);

// The bytes that refined_svd needs at most for an m x n matrix, not counting
// the power method it may fall back to: an estimate from measured runs.
long double refinement_memory_estimate(std::uint64_t m, std::uint64_t n);

} // namespace decomposition_detail

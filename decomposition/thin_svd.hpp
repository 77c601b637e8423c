// The decomposition behind every form of compute_svd.
#pragma once

#include "decomposition.hpp"
#include "decomposition_context.hpp"

namespace decomposition_detail {

// s (k x k), u (m x k) and v (n x k) of a = u s v^T for the m x n matrix a,
// k = min(m, n); the quality too when quality is set. Without an observer (or
// with an empty one) each deflation writes its "*" to standard output.
void thin_svd(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v, svd_quality* quality,
              decomposition_context& context, const svd_progress_observer* progress);

} // namespace decomposition_detail

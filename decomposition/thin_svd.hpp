// The decomposition behind every form of compute_svd.
#pragma once

#include "decomposition.hpp"
#include "decomposition_context.hpp"

namespace decomposition_detail {

// s (k x k), u (m x k) and v (n x k) of a = u s v^T for the m x n matrix a,
// k = min(m, n); the quality too when quality is set. Without an observer (or
// with an empty one) each deflation writes its "*" to standard output. With
// values_only, u and v come back empty, U is never formed and the quality has
// its unresolved flags but no bounds (svd_options::values_only).
void thin_svd(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v, svd_quality* quality,
              decomposition_context& context, const svd_progress_observer* progress, bool values_only = false);

} // namespace decomposition_detail

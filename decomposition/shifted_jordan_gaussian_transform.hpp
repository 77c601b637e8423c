// Internals of compute_evd, shared with its tests: the null vector of
// matrix - lambda I that the deflation and the eigenvector stage solve for.
#pragma once

#include "linalg.hpp"

namespace decomposition_detail {

// x (passed empty) becomes what jordan_gaussian_transform gives for
// matrix - lambda I, formed and eliminated in one parallel region.
void shifted_jordan_gaussian_transform(const hp_matrix& matrix, const hp_float& lambda, hp_vector& x);

} // namespace decomposition_detail

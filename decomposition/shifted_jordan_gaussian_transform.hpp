// Internals of compute_evd, shared with its tests: the null vector of
// matrix - lambda I that the deflation and the eigenvector stage solve for.
#pragma once

#include "linalg.hpp"

namespace decomposition_detail {

// x (passed empty) becomes what jordan_gaussian_transform gives for
// matrix - lambda I, formed and eliminated in one parallel region on a team of
// `team_size` threads, or of the size that runs the steps of its order fastest
// where that is 0. The bits are the same for every team size.
void shifted_jordan_gaussian_transform(const hp_matrix& matrix, const hp_float& lambda, hp_vector& x,
                                       int team_size = 0);

// The same on the team of its order, and whether x then passes
// is_null_vector(matrix, lambda, x): the team that eliminated tests the rows
// in the same region. Below order 64 the test alone would take no region of
// its own, and on one thread it cost about as much as the elimination.
bool tested_shifted_jordan_gaussian_transform(const hp_matrix& matrix, const hp_float& lambda, hp_vector& x);

} // namespace decomposition_detail

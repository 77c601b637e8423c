// Blocks of the kernels for callers that run their own parallel region and
// split the work themselves; each call runs on the calling thread only.
#pragma once

#include "linalg.hpp"

#include <cstdint>

// y[r] for begin <= r < end, exactly as matrix_by_vector computes it; y must
// already have the rows of m and must not be the same object as x.
void matrix_by_vector_rows(const hp_matrix& m, const hp_vector& x, hp_vector& y, std::uint64_t begin,
                           std::uint64_t end);

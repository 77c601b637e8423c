// The rows of matrix - lambda I, loaded by a work team inside its region, for
// the eliminations that start from it.
#pragma once

#include "linalg.hpp"
#include "parallel.hpp"

#include <cstdint>

namespace decomposition_detail {

// The calling member's share of m[r][j] = matrix[r][j], less lambda on the
// diagonal, for the rows first_row ... n - 1 of the n x n matrix; the rows of
// m must already have n cells. Every member calls it; the caller's barrier
// after it makes the rows visible.
void load_shifted_rows(work_team& team, const hp_matrix& matrix, const hp_float& lambda, hp_matrix& m,
                       std::uint64_t first_row);

} // namespace decomposition_detail

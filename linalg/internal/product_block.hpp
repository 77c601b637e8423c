// A block of matrix_by_matrix, for the deflation, which keeps only the
// trailing block of its product.
#pragma once

#include "linalg.hpp"

#include <cstdint>

namespace linalg_detail {

// The block of matrix_by_matrix(a, b) from row first_row and column
// first_column on, every cell with the bits that matrix_by_matrix gives it:
// result[i - first_row][j - first_column] for the rows i of a (each of b.size()
// columns) and the columns j of the square b. Leaving out column 0 saves the
// deflation n^2 products. result is resized and overwritten; it must not be a
// or b. The kernel opens parallel regions of its own.
void product_block(const hp_matrix& a, const hp_matrix& b, std::uint64_t first_row, std::uint64_t first_column,
                   hp_matrix& result);

} // namespace linalg_detail

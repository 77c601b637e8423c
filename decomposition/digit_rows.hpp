// digit_rows -- exact dot products of the rows of MPFR matrices on AVX-512
// IFMA: each row once as a fixed-point integer in 52-bit digits, eight
// numbers side by side, every product of two rows summed exactly in digit
// columns and rounded once, which is exact_dot's result bit for bit.
#pragma once

#include "mpfr_matrix.hpp"

#include <cstdint>

namespace decomposition_detail {

// Rows first ... first + count - 1 of a matrix.
struct matrix_rows {
    const mpfr_matrix& matrix;
    std::uint64_t first, count;
};

// out(i, column + j) = x's row i . y's row j (j >= i only, where
// upper_only), each sum exact and rounded once to out's precision, for
// i < x.count and j < y.count; or, where added_bits > 0, each sum rounded
// once to added_bits and then added to the cell, rounded to nearest. False,
// with out untouched, where the digit products do not run here (no IFMA, or
// another product path forced) or the rows hold a non-finite number or span
// more bits than exact_dot keeps exactly: the caller then takes exact_dot.
bool digit_row_products(mpfr_matrix& out, std::uint64_t column, const matrix_rows& x, const matrix_rows& y,
                        bool upper_only, mpfr_prec_t added_bits = 0);

} // namespace decomposition_detail

// digit_dot -- exact sums of many products of integers held as 52-bit
// digits, eight products side by side, one per lane of AVX-512 IFMA.
//
// A product x y of two digit strings (x = sum x_i 2^(52 i), i < kx, and y
// likewise) is summed exactly into signed 64-bit columns: column c gains the
// low 52 bits of every x_i y_j with i + j = c and the high 52 bits of those
// with i + j = c - 1. A caller forms a dot product from many such products,
// keeps the columns below overflow with normalise_columns, and reads the
// exact integer from them at the end (the columns' sum over c of
// column_c 2^(52 c), every lane added).
#pragma once

#include <cstdint>

namespace digit_dot {

constexpr int lanes = 8;
constexpr int digit_bits = 52;
constexpr std::uint64_t digit_mask = (std::uint64_t(1) << digit_bits) - 1;
// Zero digit rows an operand read as y has before and after its digits.
constexpr int padding = 8;
// Columns are summed eight at a time: a caller's column array holds
// column_count(kx, ky) rows.
constexpr int column_count(int kx, int ky) { return (kx + ky + 7) / 8 * 8 + 8; }

// Whether the products run here: the CPU has AVX-512 IFMA and the batched
// product path in use is the IFMA one (SVD_PRODUCT_PATH and the tests'
// switch force another).
bool runs_here();

// columns[c][l] += x_l y_l's column c, or -= where bit l of `negative` is
// set: x of kx digit rows (x[i][l] digit i of lane l), y of ky digit rows
// with `padding` zero rows on each side (y[padding + j][l] digit j). Each
// column added is below 2 min(kx, ky + 1) 2^52.
void accumulate_products(std::int64_t (*columns)[lanes], const std::uint64_t (*x)[lanes], int kx,
                         const std::uint64_t (*y)[lanes], int ky, std::uint8_t negative);

// Each of columns 0 ... count - 2 to its low 52 bits plus the signed carry
// of the one below; the last column keeps its value plus its carry. The sum
// they stand for is unchanged.
void normalise_columns(std::int64_t (*columns)[lanes], int count);

} // namespace digit_dot

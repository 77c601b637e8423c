// lane_products -- many independent 4096-bit products per call, eight at a
// time, in the digit layout of the IFMA back-end.
#pragma once

#include "numbers.hpp"

#include <cstdint>

// Many independent products per call, eight at a time: the products of a
// pass of the power iteration, of an elimination step, of a dense matrix
// product. Each is rounded as mpfr_ops::multiply (and plain_ops::multiply)
// rounds it, bit for bit, for every input: zero, infinity, NaN, results
// beyond either exponent limit; each sum as mpfr_ops::add rounds it, once per
// product and in the order of the calls.
//
// The operands come converted, since a kernel reuses them: a number of a
// lane_numbers holds one of eight numbers in each lane, a broadcast_number one
// number for all eight lanes. Convert what stays fixed once and reuse it:
//  - a pass, products[r][k] = m[r][k] * x[k], each row summed in index order:
//    the level's matrix once for all its passes, eight rows r in the lanes of
//    one lane_numbers per column k; x[k] once per pass as a broadcast_number;
//    then multiply_add over k = 0, 1, ... into the eight rows' sums;
//  - an elimination, row_j[c] -= f_j * pivot[c] for many rows j: the pivot row
//    once per step, eight columns c to a lane_numbers; f_j once per row as a
//    broadcast_number; multiply_subtract(row_j[c..c+7], f_j, pivot[c..c+7]);
//  - a dense product C = A B: B's row k once, eight columns to a lane_numbers;
//    each A[i][k] as a broadcast_number.
// A converted operand is a copy: the numbers it came from may change or go.
// Results may be any hp_float objects, the converted numbers' sources too,
// but no two lanes may share a result.
//
// On the ifma path, a product whose rounding the truncated column sum cannot
// decide (exact ties among them) and every product that is not two regular
// numbers with a regular result is formed again by mpfr_ops::multiply from
// the lane's own digits, so one lane's fallback costs the others nothing.
namespace lane_products {

constexpr int lanes = 8;
constexpr int digit_bits = 52;
constexpr int digit_count = 79; // 79 * 52 = 4108 >= 4096
constexpr int padding = 8;      // zero digits on each side of a broadcast number

// Eight numbers, one per lane. Converted while the ifma path is in use:
// digit d (bits 52 d ... 52 d + 51 of the significand) of lane l at
// digits[d][l]; else the significand's limbs as they are, limb m of lane l at
// digits[m][l], which the scalar products take without conversion. A zero,
// infinity or NaN keeps its raw limbs in its lane instead, so it comes back
// with every bit. Either form gives the same results on every path.
struct lane_numbers {
    alignas(64) std::uint64_t digits[digit_count][lanes];
    std::int32_t exponent[lanes]; // hp_float's exponent, zero, infinity and NaN codes included
    std::uint8_t negative[lanes];
    std::uint8_t limbs[lanes]; // limbs of the representation: 64 for a regular number
    bool in_digits;
};

// One number for all lanes: digit (or limb) d at digits[padding + d], with
// zero digits around it, so the product's columns need no bounds.
struct broadcast_number {
    alignas(64) std::uint64_t digits[digit_count + 2 * padding];
    std::int32_t exponent;
    std::uint8_t negative;
    std::uint8_t limbs;
    bool in_digits;
};

// Eight numbers as a lane_numbers holds them, digit (or limb) d of lane l at
// digits[padding + d][l], with zero digits around them: the second operand of
// a product of two lane operands is copied into such padding at every batch
// (about a tenth of the batch's time), which an operand that many batches
// share is spared by one conversion into this form.
struct padded_lane_numbers {
    alignas(64) std::uint64_t digits[digit_count + 2 * padding][lanes];
    std::int32_t exponent[lanes];
    std::uint8_t negative[lanes];
    std::uint8_t limbs[lanes];
    bool in_digits;
};

// x's lane l = *values[l] for l < count (count <= lanes); the lanes above
// hold +0.
void convert(lane_numbers& x, const hp_float* const values[], int count = lanes);
void convert(padded_lane_numbers& x, const hp_float* const values[], int count = lanes);

void convert(broadcast_number& x, const hp_float& value);

// The number of lane l (of every lane for a broadcast number), as it came.
hp_float number_of(const lane_numbers& x, int l);
hp_float number_of(const padded_lane_numbers& x, int l);
hp_float number_of(const broadcast_number& x);

// *p[l] = a_l * b_l for l < count, with a_l, b_l the lane's numbers.
void multiply(hp_float* const p[], const lane_numbers& a, const broadcast_number& b, int count = lanes);
void multiply(hp_float* const p[], const broadcast_number& a, const lane_numbers& b, int count = lanes);
void multiply(hp_float* const p[], const lane_numbers& a, const lane_numbers& b, int count = lanes);
void multiply(hp_float* const p[], const lane_numbers& a, const padded_lane_numbers& b, int count = lanes);

// *acc[l] = *acc[l] + (a_l * b_l), as mpfr_ops::multiply_add.
void multiply_add(hp_float* const acc[], const lane_numbers& a, const broadcast_number& b, int count = lanes);
void multiply_add(hp_float* const acc[], const broadcast_number& a, const lane_numbers& b, int count = lanes);
void multiply_add(hp_float* const acc[], const lane_numbers& a, const lane_numbers& b, int count = lanes);

// *d[l] = *d[l] - b_l * c_l, as mpfr_ops::multiply_subtract(*d[l], *d[l], b_l, c_l).
void multiply_subtract(hp_float* const d[], const lane_numbers& b, const broadcast_number& c, int count = lanes);
void multiply_subtract(hp_float* const d[], const broadcast_number& b, const lane_numbers& c, int count = lanes);
void multiply_subtract(hp_float* const d[], const lane_numbers& b, const lane_numbers& c, int count = lanes);

} // namespace lane_products

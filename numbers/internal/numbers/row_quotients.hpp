// row_quotients -- many quotients by one divisor, with the bits of
// mpfr_ops::divide.
#pragma once

#include "numbers/lane_products.hpp"

#include <cstddef>
#include <cstdint>

// Many quotients by one divisor, q[l] = a[l] / b: a pivot row divided by its
// pivot. Each quotient is rounded as mpfr_ops::divide (and plain_ops::divide)
// rounds it, bit for bit, for every input: zero, infinity, NaN, quotients
// beyond either exponent limit.
//
// A divisor holds b and, while the ifma path is in use and b is regular,
// floor(2^8306 / B) for b's significand B: formed once (about one mpfr_div),
// it serves every quotient by b, eight at a time, each about one batched
// product. The quotients that its rounding test cannot decide, and every
// quotient that is not of two regular numbers with a regular result, are
// formed by mpfr_ops::divide; on the other paths all of them are. The
// reciprocal is the larger part of a short row's cost: a team member that
// divides a share of a row forms the divisor once for all its blocks, and
// only when it has a block.
namespace row_quotients {

constexpr int reciprocal_digits = 81; // 52-bit digits of floor(2^8306 / B) < 2^4212

struct divisor {
    // A copy: the number it came from may change or go, or be a quotient.
    explicit divisor(const hp_float& b);

    hp_float value;
    // Digit d of the reciprocal at digits[lane_products::padding + d], zero
    // digits around it; meaningful only when in_digits.
    alignas(64) std::uint64_t digits[reciprocal_digits + 2 * lane_products::padding];
    bool in_digits;
};

// *q[l] = *a[l] / b for l < count (count <= lane_products::lanes). q[l] may
// be a[l] (in place) or the number b came from; no result may be another
// lane's operand.
void divide(hp_float* const q[], const hp_float* const a[], const divisor& b, int count = lane_products::lanes);

// q[k] = a[k] / b for k < count, any count; q may be a.
void divide(hp_float* q, const hp_float* a, const divisor& b, std::size_t count);

} // namespace row_quotients

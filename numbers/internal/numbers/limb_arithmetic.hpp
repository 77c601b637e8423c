// The significand arithmetic under mpfr_ops: rounded products and sums of
// raw 4096-bit significands. A significand is 64 limbs of 64 bits, least
// significant first, with bit 63 of limb 63 set.
#pragma once

#include "numbers.hpp"

namespace limb_product {

using limb = boost::multiprecision::limb_type;
constexpr int limb_count = 64;

static_assert(sizeof(limb) * 8 == 64 &&
                  hp_float::backend_type::bit_count == limb_count * 64,
              "an hp_float significand must be 64 limbs of 64 bits");

// Whether this CPU runs the short product (x86-64 with BMI2 and ADX).
bool short_product_available();

// r = the significand of a * b rounded to nearest, ties to even, at 4096 bits:
// round(P / 2^(4095 + k)) for the exact product P, with k = 1 when
// P >= 2^8191 or when P rounds up to 2^8191, else k = 0; returns k. r may not
// overlap a or b.
int rounded_product(limb* r, const limb* a, const limb* b);

} // namespace limb_product

// The sum of mpfr_ops::add and mpfr_ops::subtract, on the significands.
namespace limb_sum {

// s = a + b, or a - b when negate_b, rounded to nearest, ties to even, at
// 4096 bits, for regular a and b whose rounded sum is regular or an exact
// cancellation, which gives +0 (as mpfr_bridge::sum_fits admits them):
// the bits of mpfr_add and mpfr_sub. s may be a or b.
void rounded_sum(hp_float& s, const hp_float& a, const hp_float& b, bool negate_b);

} // namespace limb_sum

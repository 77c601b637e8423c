// Eight rounded products of 4096-bit significands at once, one per lane of
// AVX-512 IFMA, from 52-bit digits in the layout of lane_products.
//
// With a = sum a_i 2^(52 i) and b likewise (i < 79), the product's column c
// is sum over i + j = c of the low 52 bits of a_i b_j, plus the high 52 bits
// of those with i + j = c - 1. Only columns 77 ... 157 are summed; the rest,
// below 2^(52 * 77), is less than 154 units of column 77 (at most c + 1
// full products in column c <= 75, c + 1 low halves in column 76), far below
// the rounding bit at 2^4094 or 2^4095.
#pragma once

#include "numbers/lane_products.hpp"
#include "numbers/limb_arithmetic.hpp"

#include <cstdint>

namespace lane_products {

// The rounded significands of one batch: limb m of lane l at limbs[m][l], and
// per lane (bit l) whether the product lies in [2^8191, 2^8192) after
// rounding (k = 1 in limb_product's terms) and whether the truncated sum
// cannot decide the rounding, in which case the lane's limbs mean nothing.
struct rounded_lanes {
    alignas(64) std::uint64_t limbs[limb_product::limb_count][lanes];
    std::uint8_t upper_binade;
    std::uint8_t declined;
};

// The significand products of a's lanes by b's, b a broadcast number's padded
// digits (broadcast_number::digits).
void ifma_rounded_products(rounded_lanes& r, const std::uint64_t (*a)[lanes], const std::uint64_t* b);

// The same with b in lanes, padded: digit d of lane l at b[padding + d][l],
// zero digits around.
void ifma_rounded_products(rounded_lanes& r, const std::uint64_t (*a)[lanes], const std::uint64_t (*b)[lanes]);

// out[l][0 .. 63] = lane l's limbs, for every lane.
void ifma_write_limbs(limb_product::limb* const out[lanes], const rounded_lanes& r);

// The limbs of eight significands (limbs[l] of lane l, 64 each), as digits.
void ifma_digits_of(std::uint64_t (*digits)[lanes], const limb_product::limb* const limbs[lanes]);

} // namespace lane_products

namespace limb_product {

// Whether this CPU and its operating system run AVX-512F with IFMA.
bool ifma_product_available();

// Whether a batch on IFMA beats eight products on the scalar path in use,
// timed over a few batches.
bool ifma_product_beats_scalar_products();

} // namespace limb_product

// The product of two 4096-bit significands, rounded to nearest with ties to
// even at 4096 bits: the significand part of hp_float's multiplication.
//
// A significand is 64 limbs of 64 bits, least significant first, with bit 63
// of limb 63 set, that is an integer in [2^4095, 2^4096). Their exact product
// P lies in [2^8190, 2^8192); the rounded significand is round(P / 2^(4095 + k))
// with k = 1 when P >= 2^8191 or when P rounds up to 2^8191, else k = 0.
//
// limb_product::rounded_product (declared in numbers/limb_arithmetic.hpp) takes
// short_rounded_product, or full_rounded_product where that declines.
#pragma once

#include "numbers/limb_arithmetic.hpp"

#include <chrono>

namespace limb_product {

// The same as rounded_product from the full 8192-bit product, on any CPU.
int full_rounded_product(limb* r, const limb* a, const limb* b);

// The same from the columns 62 ... 127 of the product only, whose neglected
// part is below 62 units of limb 63: returns k, or -1 without touching r when
// the exact product may lie on the other side of a rounding boundary than the
// truncated one, or exactly on a tie, and on CPUs without BMI2 and ADX.
int short_rounded_product(limb* r, const limb* a, const limb* b);

// Whether rounded_product beats mpfr_mul here, timed over a few hundred
// products.
bool short_product_beats_mpfr_mul();

// A full significand from a fixed pattern, top bit set: the operands of the
// timings that choose the product paths.
inline void fill_timing_significand(limb* x, limb seed)
{
    for (int k = 0; k < limb_count; ++k) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        x[k] = seed ^ (seed >> 29);
    }
    x[limb_count - 1] |= limb(1) << 63;
}

// The shortest of five rounds of f(), in seconds: the product paths are chosen
// by it, and the shortest round is the one that a moment of load spared.
template <class F>
double shortest_of_five_rounds(F f)
{
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (round == 0 || t < best)
            best = t;
    }
    return best;
}

} // namespace limb_product

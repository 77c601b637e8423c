// The 52-bit digits of the IFMA kernels against the 64-bit limbs of a
// significand: where a digit lies in the limbs, and 64 bits in the digits.
// The scalar conversions take them here; the vector ones (ifma_columns.hpp)
// take the same places, so that both split a number alike.
#pragma once

#include "numbers.hpp"
#include "numbers/lane_products.hpp"

#include <cstdint>

namespace lane_products {

constexpr std::uint64_t digit_mask = (std::uint64_t(1) << digit_bits) - 1;

// Digit d of x >> shift, x of limb_count limbs, is bits offset ... 63 of
// limb `limb` and, when it straddles, the low bits of limb + 1 (the limbs
// above x being zero).
struct digit_place {
    int limb;
    int offset;
    bool straddles;
};

constexpr digit_place place_of_digit(int d, int limb_count, int shift = 0)
{
    const int p = digit_bits * d + shift, q = p / 64, o = p % 64;
    return {q, o, o > 64 - digit_bits && q + 1 < limb_count};
}

// The 64 bits from bit `bit` of a number in digits are bits offset ... 51 of
// digit `digit`, all of digit + 1 and, when they span three, the low bits of
// digit + 2.
struct limb_place {
    int digit;
    int offset;
    bool spans_three;
};

constexpr limb_place place_of_limb(int bit)
{
    const int d = bit / digit_bits, o = bit % digit_bits;
    return {d, o, 2 * digit_bits - o < 64};
}

// Digit d of x[0 .. size - 1] >> shift, x of Boost's or GMP's limbs.
template <class Limb>
std::uint64_t digit_of(const Limb* x, int size, int d, int shift = 0)
{
    const digit_place p = place_of_digit(d, size, shift);
    std::uint64_t v = p.limb < size ? x[p.limb] >> p.offset : 0;
    if (p.straddles)
        v |= x[p.limb + 1] << (64 - p.offset);
    return v & digit_mask;
}

// Bits `bit` ... bit + 63 of a number whose digit d is digit(d).
template <class Digit>
std::uint64_t bits_of_digits(Digit digit, int bit)
{
    const limb_place p = place_of_limb(bit);
    std::uint64_t v = digit(p.digit) >> p.offset | digit(p.digit + 1) << (digit_bits - p.offset);
    if (p.spans_three)
        v |= digit(p.digit + 2) << (2 * digit_bits - p.offset);
    return v;
}

} // namespace lane_products

// exact_dot -- a dot product of MPFR numbers rounded once: the products
// exact, summed in a wide fixed-point accumulator.
#pragma once

#include <gmp.h>
#include <mpfr.h>

#include <cstdint>
#include <vector>

namespace decomposition_detail {

// One thread's buffers for exact_dot, grown on first use.
struct dot_scratch {
    std::vector<mp_limb_t> sum, product, shifted;
};

// The bits kept below the largest product's binade beyond r's precision.
inline constexpr long exact_dot_guard_bits = 64;

// The span of bits, from the largest product's binade down to the last bit
// of any product, up to which every bit is kept and the sum is exact before
// its one rounding.
constexpr long exact_dot_exact_width(mpfr_prec_t p) { return 2 * static_cast<long>(p) + 1024; }

// r = x_0 y_0 + ... + x_(n-1) y_(n-1), x_l at x + l x_stride and y_l at
// y + l y_stride, rounded once to nearest at r's precision. Each product is
// formed exactly and added into a fixed-point sum: the exact sum where the
// products' bits span no more than exact_dot_exact_width(prec(r)), else one
// whose last bit lies prec(r) + exact_dot_guard_bits below the binade of the
// largest product, what a product has below that bit cut off. The result
// depends on the numbers alone: not on an order of summation, a thread or a
// product path (digit_rows forms the exact case on IFMA, the same bits).
// Operands of any precision; an infinity or a NaN among them gives the
// rounded sum of the rounded products instead.
void exact_dot(mpfr_ptr r, mpfr_srcptr x, std::uint64_t x_stride, mpfr_srcptr y, std::uint64_t y_stride,
               std::uint64_t n, dot_scratch& scratch);

inline void exact_dot(mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr y, std::uint64_t n, dot_scratch& scratch)
{
    exact_dot(r, x, 1, y, 1, n, scratch);
}

} // namespace decomposition_detail

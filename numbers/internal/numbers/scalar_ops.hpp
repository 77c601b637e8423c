// The scalar operations of the kernels' inner loops, in two implementations
// that give the same bits: plain_ops through hp_float's own operators,
// mpfr_ops through MPFR on the hp_float storage itself, its products through
// limb_product where the back-end in use has the short product, its sums
// through limb_sum. The kernels call scalar_ops, which SVD_FAST_ARITHMETIC
// points at one of them; the numbers target sets it for itself and for
// everything that links it.
//
// Every operation rounds to nearest, ties to even, at 4096 bits, once per
// arithmetic step. Both libraries round every finite, in-range result
// correctly, so they agree there; mpfr_ops leaves the rest to Boost (see
// mpfr_bridge.hpp). A result may be the same object as the first operand.
#pragma once

#ifndef SVD_FAST_ARITHMETIC
#error "SVD_FAST_ARITHMETIC comes with the numbers library target: link numbers (or a library that links it)"
#endif

#include "numbers.hpp"
#include "numbers/limb_arithmetic.hpp"
#include "numbers/mpfr_bridge.hpp"
#include "numbers/product_backends.hpp"
#include "numbers/row_quotients.hpp"

#include <algorithm>
#include <cstddef>

namespace plain_ops {

// p = a * b
inline void multiply(hp_float& p, const hp_float& a, const hp_float& b) { p = a * b; }

// q = a / b
inline void divide(hp_float& q, const hp_float& a, const hp_float& b) { q = a / b; }

// r = sqrt(a), NaN for a < 0
inline void square_root(hp_float& r, const hp_float& a) { r = sqrt(a); }

// s = a + b
inline void add(hp_float& s, const hp_float& a, const hp_float& b) { s = a + b; }

// d = a - b
inline void subtract(hp_float& d, const hp_float& a, const hp_float& b) { d = a - b; }

// acc = acc + (a * b), the product rounded first.
inline void multiply_add(hp_float& acc, const hp_float& a, const hp_float& b)
{
    const hp_float t = a * b;
    acc += t;
}

// d = a - b * c, the product rounded first. The expression templates evaluate
// this as -((b * c) - a), so an exact cancellation gives -0, not +0.
inline void multiply_subtract(hp_float& d, const hp_float& a, const hp_float& b, const hp_float& c)
{
    d = a - b * c;
}

} // namespace plain_ops

namespace mpfr_ops {

namespace detail {

// p = a * b for operands that pass product_fits, through limb_product, which
// rounds exactly as mpfr_mul does. The significand is formed apart since p may
// be a or b.
inline void store_product(hp_float& p, const hp_float& a, const hp_float& b)
{
    limb_product::limb r[limb_count];
    const int k = limb_product::rounded_product(r, a.backend().bits().limbs(), b.backend().bits().limbs());
    const bool negative = a.backend().sign() != b.backend().sign();
    backend& x = p.backend();
    x.bits().resize(limb_count, limb_count);
    std::copy(r, r + limb_count, x.bits().limbs());
    x.exponent() = static_cast<backend::exponent_type>(exponent_of(a) + exponent_of(b) + k);
    x.sign() = negative;
}

} // namespace detail

// p = a * b, by limb_product where its short product is the faster, else MPFR.
inline void multiply(hp_float& p, const hp_float& a, const hp_float& b)
{
    if (detail::product_fits(a, b)) {
        if (limb_product::scalar_product_backend().short_product)
            detail::store_product(p, a, b);
        else
            detail::apply(mpfr_mul, p, a, b);
    } else
        eval_multiply(p.backend(), a.backend(), b.backend());
}

// q = a / b
inline void divide(hp_float& q, const hp_float& a, const hp_float& b)
{
    if (detail::quotient_fits(a, b))
        detail::apply(mpfr_div, q, a, b);
    else
        eval_divide(q.backend(), a.backend(), b.backend());
}

// r = sqrt(a). Boost's root is the integer root of the significand, rounded
// up where the remainder exceeds it: the correctly rounded root, as MPFR's
// (no root of a 4096-bit number lies halfway between two). The root of a
// positive regular number is regular; zeros, negative numbers, infinity and
// NaN keep Boost's results and its errno.
inline void square_root(hp_float& r, const hp_float& a)
{
    if (detail::is_regular(a) && !a.backend().sign())
        detail::apply(mpfr_sqrt, r, a);
    else
        r = sqrt(a);
}

// s = a + b, by limb_sum (leaner than mpfr_add, with its bits).
inline void add(hp_float& s, const hp_float& a, const hp_float& b)
{
    if (detail::sum_fits(a, b, a.backend().sign() == b.backend().sign()))
        limb_sum::rounded_sum(s, a, b, false);
    else
        eval_add(s.backend(), a.backend(), b.backend());
}

// d = a - b, by limb_sum.
inline void subtract(hp_float& d, const hp_float& a, const hp_float& b)
{
    if (detail::sum_fits(a, b, a.backend().sign() != b.backend().sign()))
        limb_sum::rounded_sum(d, a, b, true);
    else
        eval_subtract(d.backend(), a.backend(), b.backend());
}

// acc = acc + (a * b), the product rounded first.
inline void multiply_add(hp_float& acc, const hp_float& a, const hp_float& b)
{
    hp_float t;
    multiply(t, a, b);
    add(acc, acc, t);
}

// d = a - b * c in the order of plain_ops::multiply_subtract, -((b * c) - a).
inline void multiply_subtract(hp_float& d, const hp_float& a, const hp_float& b, const hp_float& c)
{
    hp_float t;
    multiply(t, b, c);
    subtract(d, t, a);
    d.backend().negate();
}

} // namespace mpfr_ops

// Quotients of many numbers by one divisor, for the kernels that divide a row
// by its pivot: q[k] = a[k] / b for k < count, q may be a.
namespace plain_ops {

struct divisor {
    explicit divisor(const hp_float& b) : value(b) {}
    hp_float value;
};

inline void divide(hp_float* q, const hp_float* a, const divisor& b, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k)
        q[k] = a[k] / b.value;
}

} // namespace plain_ops

namespace mpfr_ops {

using row_quotients::divisor;
using row_quotients::divide;

} // namespace mpfr_ops

#if SVD_FAST_ARITHMETIC
namespace scalar_ops = mpfr_ops;
#else
namespace scalar_ops = plain_ops;
#endif


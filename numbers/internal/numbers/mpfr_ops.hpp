// mpfr_ops -- the scalar operations of the kernels through MPFR on the
// hp_float storage itself, with the bits of plain_ops: products through
// limb_product where the back-end in use has the short product, sums through
// limb_sum, everything outside MPFR's exact range through Boost (see
// mpfr_bridge.hpp). A result may be the same object as the first operand.
#pragma once

#include "numbers.hpp"
#include "numbers/limb_arithmetic.hpp"
#include "numbers/mpfr_bridge.hpp"
#include "numbers/product_backends.hpp"
#include "numbers/row_quotients.hpp"

#include <algorithm>

namespace mpfr_ops {

namespace detail {

// The bridge under the name that the products, sums and quotients use.
using namespace mpfr_bridge;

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

// Quotients of many numbers by one divisor, by row_quotients.
using row_quotients::divisor;
using row_quotients::divide;

} // namespace mpfr_ops

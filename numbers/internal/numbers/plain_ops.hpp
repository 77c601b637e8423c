// plain_ops -- the scalar operations of the kernels through hp_float's own
// operators: the reference that mpfr_ops gives the bits of.
#pragma once

#include "numbers.hpp"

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

// Quotients of many numbers by one divisor, for the kernels that divide a row
// by its pivot: q[k] = a[k] / b for k < count, q may be a.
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

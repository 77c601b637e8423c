// The numbers: hp_float, binary floating point with a 4096-bit significand,
// its scalar operations in two implementations that give the same bits, and
// the program's one source of pseudo-random integers.
//
// The scalar operations of the kernels' inner loops: plain_ops through
// hp_float's own operators, mpfr_ops through MPFR on the hp_float storage
// itself, and its products through limb_product where the CPU allows. The
// kernels call scalar_ops, which SVD_FAST_ARITHMETIC points at one of them;
// the numbers target sets it for itself and for everything that links it.
//
// Every operation rounds to nearest, ties to even, at 4096 bits, once per
// arithmetic step. Both libraries round every finite, in-range result
// correctly, so they agree there; mpfr_ops leaves the rest to Boost (see
// mpfr_ops::detail). A result may be the same object as the first operand.
#pragma once

#ifndef SVD_FAST_ARITHMETIC
#error "SVD_FAST_ARITHMETIC comes with the numbers library target: link numbers (or a library that links it)"
#endif

#include <boost/multiprecision/cpp_bin_float.hpp>

#include <gmp.h>
#include <mpfr.h>

#include <algorithm>
#include <limits>

// Binary floating point with a 4096-bit significand, round to nearest even,
// exponent range -16382 ... 16383, digits held inside the object.
using hp_float = boost::multiprecision::number<
    boost::multiprecision::backends::cpp_bin_float<
        4096, boost::multiprecision::backends::digit_base_2, void, short, -16382, 16383>,
    boost::multiprecision::et_on>;

static_assert(std::numeric_limits<hp_float>::digits == 4096,
              "hp_float must carry a 4096-bit significand");
static_assert(hp_float::backend_type::max_exponent == 16383 &&
                  hp_float::backend_type::min_exponent == -16382,
              "hp_float must keep the exponent range -16382 ... 16383");

// One pseudo-random integer, evenly spread over 0 ... 32767, from the C
// library's rand(). Every draw of the program goes through here. glibc's rand()
// spans 0 ... 2^31 - 1; its high 15 bits are taken, which keeps the draws evenly
// spread and gives the same range as a platform whose RAND_MAX is 32767.
int draw_random_integer();

// The significand product of mpfr_ops::multiply. A significand is 64 limbs of
// 64 bits, least significant first, with bit 63 of limb 63 set.
namespace limb_product {

using limb = boost::multiprecision::limb_type;
constexpr int limb_count = 64;

static_assert(sizeof(limb) * 8 == 64 &&
                  hp_float::backend_type::bit_count == limb_count * 64,
              "an hp_float significand must be 64 limbs of 64 bits");

// Whether this CPU runs the short product (x86-64 with BMI2 and ADX).
bool short_product_available();

// Whether multiply forms its products here: the CPU runs the short product and
// it beats mpfr_mul on this machine, both timed on the first call (well under
// a millisecond). Machines of the same kind differ: on some, GMP's generic
// product is the faster one. Both give the same bits.
bool short_product_preferred();

// r = the significand of a * b rounded to nearest, ties to even, at 4096 bits:
// round(P / 2^(4095 + k)) for the exact product P, with k = 1 when
// P >= 2^8191 or when P rounds up to 2^8191, else k = 0; returns k. r may not
// overlap a or b.
int rounded_product(limb* r, const limb* a, const limb* b);

} // namespace limb_product

namespace plain_ops {

// p = a * b
inline void multiply(hp_float& p, const hp_float& a, const hp_float& b) { p = a * b; }

// q = a / b
inline void divide(hp_float& q, const hp_float& a, const hp_float& b) { q = a / b; }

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

using backend = hp_float::backend_type;
using boost_limb = boost::multiprecision::limb_type;

constexpr mpfr_prec_t precision = backend::bit_count;
constexpr int limb_count = backend::bit_count / GMP_NUMB_BITS;
constexpr int exponent_max = backend::max_exponent;
constexpr int exponent_min = backend::min_exponent;

static_assert(GMP_NAIL_BITS == 0 && sizeof(mp_limb_t) == sizeof(boost_limb) &&
                  backend::bit_count % GMP_NUMB_BITS == 0 &&
                  backend::rep_type::internal_limb_count == limb_count,
              "the hp_float significand must be exactly the limbs of a 4096-bit MPFR number");
static_assert(backend::exponent_zero > exponent_max && backend::exponent_infinity > exponent_max &&
                  backend::exponent_nan > exponent_max,
              "zero, infinity and NaN must be coded above the largest finite exponent");

// Zero, infinity and NaN are coded as exponents above the largest finite one.
inline bool is_regular(const hp_float& x) { return x.backend().exponent() <= exponent_max; }
inline int exponent_of(const hp_float& x) { return x.backend().exponent(); }

// A regular hp_float is bits * 2^(e - 4095) with bit 4095 of bits set, that is
// (bits / 2^4096) * 2^(e + 1): an MPFR significand in [1/2, 1), least
// significant limb first, with exponent e + 1. The view shares the limbs.
inline void view(mpfr_ptr v, const hp_float& x)
{
    const backend& b = x.backend();
    mpfr_custom_init_set(v, b.sign() ? -MPFR_REGULAR_KIND : MPFR_REGULAR_KIND, b.exponent() + 1,
                         precision, const_cast<boost_limb*>(b.bits().limbs()));
}

// Takes over the result MPFR wrote into the limbs of x. The checks before each
// call keep it regular, or +0 after an exact cancellation, as in Boost.
inline void store(hp_float& x, mpfr_srcptr v)
{
    backend& b = x.backend();
    if (mpfr_zero_p(v)) {
        b.bits() = static_cast<boost_limb>(0u);
        b.exponent() = backend::exponent_zero;
        b.sign() = false;
        return;
    }
    b.bits().resize(limb_count, limb_count);
    b.exponent() = static_cast<backend::exponent_type>(mpfr_get_exp(v) - 1);
    b.sign() = mpfr_signbit(v);
}

using mpfr_operation = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);

// r = op(a, b) on regular a and b. An operand that is also the result shares
// its view, which is the in-place form MPFR allows.
inline void apply(mpfr_operation op, hp_float& r, const hp_float& a, const hp_float& b)
{
    mpfr_t va, vb, vr;
    view(va, a);
    mpfr_ptr pb = va;
    if (&b != &a) {
        view(vb, b);
        pb = vb;
    }
    mpfr_ptr pr = vr;
    if (&r == &a)
        pr = va;
    else if (&r == &b)
        pr = pb;
    else
        mpfr_custom_init_set(vr, MPFR_ZERO_KIND, 0, precision, r.backend().bits().limbs());
    op(pr, va, pb, MPFR_RNDN);
    store(r, pr);
}

// Each check below admits an operation to MPFR only when both operands are
// regular and the rounded result is regular too. MPFR's exponent range
// (default about +-2^30, thread-local) contains every such result, so MPFR
// never overflows or underflows here. Everything else is Boost's own backend
// operation, which is what the plain operators call:
//  - zero, infinity and NaN operands: Boost's rules for signed zeros and
//    NaN signs (for instance (-2) * NaN is a NaN with the sign bit set);
//  - results beyond 2^16384: Boost's infinity;
//  - results below 2^-16382: Boost flushes them to zero after rounding, where
//    MPFR in the same range would round (2^-16383, 2^-16382) up to 2^-16382,
//    and a difference that underflows is +0 in Boost whatever its sign.

// The product of significands in [1, 2) is in [1, 4) and does not round up to 4.
inline bool product_fits(const hp_float& a, const hp_float& b)
{
    if (!is_regular(a) || !is_regular(b))
        return false;
    const int e = exponent_of(a) + exponent_of(b);
    return e >= exponent_min && e + 1 <= exponent_max;
}

// The quotient of significands in [1, 2) is in (1/2, 2) and does not round up to 2.
inline bool quotient_fits(const hp_float& a, const hp_float& b)
{
    if (!is_regular(a) || !is_regular(b))
        return false;
    const int e = exponent_of(a) - exponent_of(b);
    return e - 1 >= exponent_min && e <= exponent_max;
}

// A sum of magnitudes can carry into the next binade; a difference is a
// multiple of the last place of the operand with the smaller exponent.
inline bool sum_fits(const hp_float& a, const hp_float& b, bool magnitudes_add)
{
    if (!is_regular(a) || !is_regular(b))
        return false;
    if (magnitudes_add)
        return std::max(exponent_of(a), exponent_of(b)) + 1 <= exponent_max;
    return std::min(exponent_of(a), exponent_of(b)) - static_cast<int>(backend::bit_count - 1) >=
           exponent_min;
}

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
        if (limb_product::short_product_preferred())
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

// s = a + b
inline void add(hp_float& s, const hp_float& a, const hp_float& b)
{
    if (detail::sum_fits(a, b, a.backend().sign() == b.backend().sign()))
        detail::apply(mpfr_add, s, a, b);
    else
        eval_add(s.backend(), a.backend(), b.backend());
}

// d = a - b
inline void subtract(hp_float& d, const hp_float& a, const hp_float& b)
{
    if (detail::sum_fits(a, b, a.backend().sign() != b.backend().sign()))
        detail::apply(mpfr_sub, d, a, b);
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

#if SVD_FAST_ARITHMETIC
namespace scalar_ops = mpfr_ops;
#else
namespace scalar_ops = plain_ops;
#endif

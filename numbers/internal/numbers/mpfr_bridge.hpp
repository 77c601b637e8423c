// The bridge between hp_float and MPFR: MPFR numbers that view the limbs of
// an hp_float in place, the store of an MPFR result back into one, and the
// checks that admit an operation to MPFR with the bits of Boost's own.
#pragma once

#include "numbers.hpp"
#include "numbers/exponent_range.hpp"

#include <gmp.h>
#include <mpfr.h>

#include <algorithm>

namespace mpfr_bridge {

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
inline bool is_regular(const hp_float& x) { return exponent_range::is_regular(x.backend().exponent()); }
inline int exponent_of(const hp_float& x) { return x.backend().exponent(); }

// A regular hp_float is bits * 2^(e - 4095) with bit 4095 of bits set, that is
// (bits / 2^4096) * 2^(e + 1): an MPFR significand in [1/2, 1), least
// significant limb first, with exponent e + 1. The view shares the limbs:
// view(v, x, limb_count) below, for a regular x, without asking its kind.
inline void view(mpfr_ptr v, const hp_float& x)
{
    const backend& b = x.backend();
    mpfr_custom_init_set(v, b.sign() ? -MPFR_REGULAR_KIND : MPFR_REGULAR_KIND, b.exponent() + 1,
                         precision, const_cast<boost_limb*>(b.bits().limbs()));
}

// A view of the leading `limbs` limbs of x (x truncated toward zero to
// 64 limbs bits), of any kind of x: zero, infinity and NaN with their signs.
inline void view(mpfr_ptr v, const hp_float& x, int limbs)
{
    const backend& b = x.backend();
    auto* all = const_cast<boost_limb*>(b.bits().limbs());
    const mpfr_prec_t p = static_cast<mpfr_prec_t>(limbs) * GMP_NUMB_BITS;
    const int sign = b.sign() ? -1 : 1;
    if (b.exponent() == backend::exponent_zero)
        mpfr_custom_init_set(v, sign * MPFR_ZERO_KIND, 0, p, all);
    else if (b.exponent() == backend::exponent_infinity)
        mpfr_custom_init_set(v, sign * MPFR_INF_KIND, 0, p, all);
    else if (b.exponent() == backend::exponent_nan)
        mpfr_custom_init_set(v, MPFR_NAN_KIND, 0, p, all);
    else
        mpfr_custom_init_set(v, sign * MPFR_REGULAR_KIND, b.exponent() + 1, p, all + (limb_count - limbs));
}

// An MPFR view of x, of its leading `limbs` limbs, for as long as x lives.
class mpfr_view {
public:
    explicit mpfr_view(const hp_float& x, int limbs = limb_count) { view(value_, x, limbs); }
    mpfr_srcptr get() const { return value_; }

private:
    mpfr_t value_;
};

// An MPFR number of its own, +0 at first, freed with its owner.
class mpfr_number {
public:
    explicit mpfr_number(mpfr_prec_t p = precision)
    {
        mpfr_init2(value_, p);
        mpfr_set_zero(value_, 1);
    }
    ~mpfr_number() { mpfr_clear(value_); }
    mpfr_number(const mpfr_number&) = delete;
    mpfr_number& operator=(const mpfr_number&) = delete;
    mpfr_ptr get() { return value_; }
    mpfr_srcptr get() const { return value_; }

private:
    mpfr_t value_;
};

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

// r = op(a) on a regular a, in place where r is a.
inline void apply(int (*op)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), hp_float& r, const hp_float& a)
{
    mpfr_t va, vr;
    view(va, a);
    mpfr_ptr pr = va;
    if (&r != &a) {
        mpfr_custom_init_set(vr, MPFR_ZERO_KIND, 0, precision, r.backend().bits().limbs());
        pr = vr;
    }
    op(pr, va, MPFR_RNDN);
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
    return exponent_range::product_fits(exponent_of(a), exponent_of(b));
}

// The quotient of significands in [1, 2) is in (1/2, 2) and does not round up to 2.
inline bool quotient_fits(const hp_float& a, const hp_float& b)
{
    return exponent_range::quotient_fits(exponent_of(a), exponent_of(b));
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

} // namespace mpfr_bridge

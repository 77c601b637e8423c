// MPFR numbers and views of hp_float values for the steps that need directed
// rounding or a precision of their own: the error bounds and the check of a
// null vector.
#pragma once

#include "numbers.hpp"

#include <mpfr.h>

namespace decomposition_detail {

using hp_backend = hp_float::backend_type;
inline constexpr mpfr_prec_t hp_precision = hp_backend::bit_count;
inline constexpr int hp_limb_count = hp_backend::bit_count / GMP_NUMB_BITS;

// An MPFR number, +0 at first, freed with its owner.
class mp_number {
public:
    explicit mp_number(mpfr_prec_t precision = hp_precision)
    {
        mpfr_init2(value_, precision);
        mpfr_set_zero(value_, 1);
    }
    ~mp_number() { mpfr_clear(value_); }
    mp_number(const mp_number&) = delete;
    mp_number& operator=(const mp_number&) = delete;
    mpfr_ptr get() { return value_; }
    mpfr_srcptr get() const { return value_; }

private:
    mpfr_t value_;
};

// An MPFR view of x that shares its limbs, of the leading `limbs` limbs only
// (x truncated toward zero to 64 limbs bits). A regular hp_float is
// bits * 2^(e - 4095) with bit 4095 set, an MPFR significand in [1/2, 1) with
// exponent e + 1.
class mp_view {
public:
    explicit mp_view(const hp_float& x, int limbs = hp_limb_count)
    {
        const hp_backend& b = x.backend();
        auto* all = const_cast<mp_limb_t*>(reinterpret_cast<const mp_limb_t*>(b.bits().limbs()));
        const mpfr_prec_t precision = static_cast<mpfr_prec_t>(limbs) * GMP_NUMB_BITS;
        const int sign = b.sign() ? -1 : 1;
        if (b.exponent() == hp_backend::exponent_zero)
            mpfr_custom_init_set(value_, sign * MPFR_ZERO_KIND, 0, precision, all);
        else if (b.exponent() == hp_backend::exponent_infinity)
            mpfr_custom_init_set(value_, sign * MPFR_INF_KIND, 0, precision, all);
        else if (b.exponent() == hp_backend::exponent_nan)
            mpfr_custom_init_set(value_, MPFR_NAN_KIND, 0, precision, all);
        else
            mpfr_custom_init_set(value_, sign * MPFR_REGULAR_KIND, b.exponent() + 1, precision,
                                 all + (hp_limb_count - limbs));
    }
    mpfr_srcptr get() const { return value_; }

private:
    mpfr_t value_;
};

} // namespace decomposition_detail

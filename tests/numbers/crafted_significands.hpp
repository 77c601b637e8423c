// Significands crafted for hard products: random ones, small integers, and
// pairs whose exact product has chosen bits under the rounding bit.
#pragma once

#include "numbers/limb_arithmetic.hpp"

#include <gmp.h>

#include <array>
#include <random>

namespace crafted {

using limb_product::limb;
constexpr int n = limb_product::limb_count;
using significand = std::array<limb, n>;
constexpr limb top_bit = limb(1) << 63;

inline significand random_significand(std::mt19937_64& engine)
{
    significand s;
    for (limb& x : s)
        x = engine();
    s[n - 1] |= top_bit;
    return s;
}

// The significand of a positive integer m: m shifted up to the top bit.
inline significand of_integer(limb m)
{
    significand s{};
    s[n - 1] = m << __builtin_clzll(m);
    return s;
}

// Significand bits with the given exponent and sign.
inline hp_float as_hp_float(const significand& s, int exponent = 0, bool negative = false)
{
    hp_float x;
    auto& b = x.backend();
    b.bits().resize(n, n);
    std::copy(s.begin(), s.end(), b.bits().limbs());
    b.exponent() = static_cast<hp_float::backend_type::exponent_type>(exponent);
    b.sign() = negative;
    return x;
}

// Significands as integers, for crafting products.
class integer {
public:
    integer() { mpz_init(z_); }
    explicit integer(const significand& s) : integer() { mpz_import(z_, n, -1, sizeof(limb), 0, 0, s.data()); }
    ~integer() { mpz_clear(z_); }
    integer(const integer&) = delete;
    integer& operator=(const integer&) = delete;
    mpz_ptr get() { return z_; }

    // The value as a significand, if it is one.
    bool to_significand(significand& s) const
    {
        if (mpz_sizeinbase(z_, 2) != 64 * n || mpz_sgn(z_) <= 0)
            return false;
        s.fill(0);
        mpz_export(s.data(), nullptr, -1, sizeof(limb), 0, 0, z_);
        return true;
    }

private:
    mpz_t z_;
};

// A pair whose exact product is congruent to low modulo 2^4096: b = low / a
// there, for an odd a whose quotient happens to be a significand.
inline void pair_with_low_bits(std::mt19937_64& engine, mpz_srcptr low, significand& a, significand& b)
{
    integer modulus, inverse, quotient;
    mpz_setbit(modulus.get(), 64 * n);
    do {
        a = random_significand(engine);
        a[0] |= 1;
        integer x(a);
        mpz_invert(inverse.get(), x.get(), modulus.get());
        mpz_mul(quotient.get(), inverse.get(), low);
        mpz_fdiv_r_2exp(quotient.get(), quotient.get(), 64 * n);
    } while (!quotient.to_significand(b));
}

// A pair whose product is c 2^4094 + d units modulo 2^4096, one unit being
// 2^unit_bit: on a tie or a representable value of either binade for d = 0
// (but c = 0, which needs even factors), a little above or below it else.
inline void pair_near_boundary(std::mt19937_64& engine, int c, long d, int unit_bit, significand& a, significand& b)
{
    integer low, step;
    mpz_setbit(low.get(), 64 * n - 2);
    mpz_mul_ui(low.get(), low.get(), c);
    mpz_set_si(step.get(), d);
    mpz_mul_2exp(step.get(), step.get(), unit_bit);
    mpz_add(low.get(), low.get(), step.get());
    mpz_fdiv_r_2exp(low.get(), low.get(), 64 * n);
    pair_with_low_bits(engine, low.get(), a, b);
}

} // namespace crafted

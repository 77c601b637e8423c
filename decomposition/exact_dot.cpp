// exact_dot -- exact products, one two's-complement fixed-point sum, one
// rounding
#include "exact_dot.hpp"

#include <algorithm>
#include <bit>

namespace decomposition_detail {

namespace {

mp_size_t limbs_of(mpfr_srcptr x) { return (mpfr_get_prec(x) + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS; }

// sum (two's complement, modulo 2^(64 sum.size())) += or -= v 2^(64 offset).
void add_at(std::vector<mp_limb_t>& sum, mp_size_t offset, const mp_limb_t* v, mp_size_t count, bool subtract)
{
    mp_limb_t* s = sum.data() + offset;
    const mp_size_t rest = static_cast<mp_size_t>(sum.size()) - offset;
    mp_limb_t carry = subtract ? mpn_sub_n(s, s, v, count) : mpn_add_n(s, s, v, count);
    for (mp_size_t i = count; carry != 0 && i < rest; ++i) {
        if (subtract) {
            carry = s[i] == 0;
            --s[i];
        } else {
            ++s[i];
            carry = s[i] == 0;
        }
    }
}

// The product x y, exact, as an integer times 2^(its exponent - 64 limbs):
// the limbs in scratch.product, their count returned.
mp_size_t exact_product(mpfr_srcptr x, mpfr_srcptr y, dot_scratch& scratch)
{
    const mp_size_t kx = limbs_of(x), ky = limbs_of(y);
    if (scratch.product.size() < static_cast<std::size_t>(kx + ky + 1))
        scratch.product.resize(kx + ky + 1);
    mp_limb_t* p = scratch.product.data();
    if (x == y)
        mpn_sqr(p, x->_mpfr_d, kx);
    else if (kx >= ky)
        mpn_mul(p, x->_mpfr_d, kx, y->_mpfr_d, ky);
    else
        mpn_mul(p, y->_mpfr_d, ky, x->_mpfr_d, kx);
    return kx + ky;
}

// The product's limbs shifted so that bit 0 is the sum's last bit, shift
// bits up (or down, cut off, when negative): where they start in the sum, and
// how many; false when nothing of the product reaches the sum.
bool aligned_product(long shift, mp_size_t count, dot_scratch& scratch, const mp_limb_t*& limbs, mp_size_t& offset,
                     mp_size_t& length)
{
    if (scratch.shifted.size() < static_cast<std::size_t>(count + 1))
        scratch.shifted.resize(count + 1);
    mp_limb_t* out = scratch.shifted.data();
    const mp_limb_t* p = scratch.product.data();
    if (shift >= 0) {
        offset = shift / GMP_NUMB_BITS;
        const unsigned bits = shift % GMP_NUMB_BITS;
        out[count] = bits == 0 ? 0 : mpn_lshift(out, p, count, bits);
        if (bits == 0)
            std::copy(p, p + count, out);
        length = count + 1;
    } else {
        const mp_size_t dropped = (-shift) / GMP_NUMB_BITS;
        const unsigned bits = (-shift) % GMP_NUMB_BITS;
        if (dropped >= count)
            return false;
        length = count - dropped;
        if (bits == 0)
            std::copy(p + dropped, p + count, out);
        else
            mpn_rshift(out, p + dropped, length, bits);
        offset = 0;
    }
    limbs = out;
    return true;
}

void rounded_dot(mpfr_ptr r, mpfr_srcptr x, std::uint64_t x_stride, mpfr_srcptr y, std::uint64_t y_stride,
                 std::uint64_t n)
{
    mpfr_t product;
    mpfr_init2(product, mpfr_get_prec(r));
    mpfr_set_zero(r, 1);
    for (std::uint64_t l = 0; l < n; ++l) {
        mpfr_mul(product, x + l * x_stride, y + l * y_stride, MPFR_RNDN);
        mpfr_add(r, r, product, MPFR_RNDN);
    }
    mpfr_clear(product);
}

} // namespace

void exact_dot(mpfr_ptr r, mpfr_srcptr x, std::uint64_t x_stride, mpfr_srcptr y, std::uint64_t y_stride,
               std::uint64_t n, dot_scratch& scratch)
{
    // The binade of the largest product, |x_l y_l| < 2^(e_x + e_y), and the
    // last bit of any product's limbs.
    bool any = false;
    mpfr_exp_t top = 0, last = 0;
    for (std::uint64_t l = 0; l < n; ++l) {
        mpfr_srcptr a = x + l * x_stride, b = y + l * y_stride;
        if (!mpfr_number_p(a) || !mpfr_number_p(b)) {
            rounded_dot(r, x, x_stride, y, y_stride, n);
            return;
        }
        if (mpfr_zero_p(a) || mpfr_zero_p(b))
            continue;
        const mpfr_exp_t e = mpfr_get_exp(a) + mpfr_get_exp(b);
        const mpfr_exp_t low = e - GMP_NUMB_BITS * (limbs_of(a) + limbs_of(b));
        top = any ? std::max(top, e) : e;
        last = any ? std::min(last, low) : low;
        any = true;
    }
    mpfr_set_zero(r, 1);
    if (!any)
        return;
    // Every bit of every product where they span no more than the exact
    // width, else down to the guard bits; bits width ... width + log2(n)
    // hold the carries of n products, the top bit the sign.
    const long width = top - last <= exact_dot_exact_width(mpfr_get_prec(r))
                           ? static_cast<long>(top - last)
                           : static_cast<long>(mpfr_get_prec(r) + exact_dot_guard_bits);
    const mpfr_exp_t bottom = top - width;
    const long headroom = std::bit_width(n) + 1;
    const auto size = static_cast<mp_size_t>((width + headroom + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS + 1);
    scratch.sum.assign(size, 0);
    for (std::uint64_t l = 0; l < n; ++l) {
        mpfr_srcptr a = x + l * x_stride, b = y + l * y_stride;
        if (mpfr_zero_p(a) || mpfr_zero_p(b))
            continue;
        const mp_size_t count = exact_product(a, b, scratch);
        const long shift = mpfr_get_exp(a) + mpfr_get_exp(b) - GMP_NUMB_BITS * count - bottom;
        const mp_limb_t* limbs;
        mp_size_t offset, length;
        if (!aligned_product(shift, count, scratch, limbs, offset, length))
            continue;
        while (offset + length > size) // only zero limbs lie above the sum's width
            --length;
        add_at(scratch.sum, offset, limbs, length, mpfr_signbit(a) != mpfr_signbit(b));
    }
    mp_limb_t* s = scratch.sum.data();
    const bool negative = (s[size - 1] >> (GMP_NUMB_BITS - 1)) != 0;
    if (negative)
        mpn_neg(s, s, size);
    mp_size_t used = size;
    while (used > 0 && s[used - 1] == 0)
        --used;
    mpz_t z;
    mpz_roinit_n(z, s, negative ? -used : used);
    mpfr_set_z_2exp(r, z, bottom, MPFR_RNDN);
}

} // namespace decomposition_detail

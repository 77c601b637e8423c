// Quotients by one divisor, eight at a time: q = a / b as a times a
// reciprocal of b, on AVX-512 IFMA, rounded to nearest even at 4096 bits
// where the truncated product decides the rounding; mpfr_ops::divide wherever
// it does not.
//
// Why the product decides. With significands A, B in [2^4095, 2^4096), the
// quotient A / B lies in (1/2, 2). Let R = floor(2^K / B), K = 8306, and
// V = A 2^K / B, the exact quotient scaled: V is in (2^8305, 2^8307). The
// kernel forms T, the part of A R in the 52-bit columns 80 and above, so
//   0 <= V - T = A (2^K / B - R) + (A R - T) < 2^4096 + 159 * 2^4160 < 2^4168,
// the first term since 2^K / B - R < 1 and A < 2^4096, the second since the
// columns below 80 sum to less than 159 * 2^4160: column 79 (units of
// 2^4108) holds 158 halves of digit products, each below 2^52, and the
// columns under it less than 2^4160 together.
// The significand is V / 2^u rounded, u = 4211 when A >= B (V >= 2^8306), else
// u = 4210. Rounding T instead gives the same result unless a midpoint
// (j + 1/2) 2^u lies in [T, T + 2^4168): V is never one, since a quotient of
// two 4096-bit numbers is never a 4097-bit number with its last bit set (its
// numerator would need 4097 bits). So with f = T mod 2^u, the rounding is
// decided unless f lies in (2^(u-1) - 2^4168, 2^(u-1)]: bit u - 1 of T clear
// and bits 4168 ... u - 2 all ones, or bit u - 1 set and the bits under it
// all zero; those lanes are declined (a chance near 2^-40 for a random pair).
// T's binade may be the lower one where V's is the upper one only for V just
// above 2^8306, that is A / B = 1 exactly (A > B gives V >= 2^8306 + 2^4210):
// then T's bits under the rounding bit are ones, T rounds up to 2^8306, which
// is V.
#include "row_quotients.hpp"

#include "numbers/exponent_range.hpp"
#include "ifma_columns.hpp"
#include "ifma_digits.hpp"
#include "limb_product.hpp"
#include "numbers/product_backends.hpp"
#include "numbers/mpfr_ops.hpp"

#include <gmp.h>
#include <mpfr.h>

#include <algorithm>

namespace row_quotients {

namespace {

using backend = hp_float::backend_type;
using exponent_range::is_regular;
using lane_products::digit_bits;
using lane_products::digit_count;
using lane_products::lanes;
using lane_products::padding;
using limb_product::limb;
constexpr int n = limb_product::limb_count;
constexpr int scale = 8306; // K: 2^K / B has 4211 or 4212 bits

constexpr int first_column = 80;  // the column of the rounding bit
constexpr int column_count = 80;  // 80 ... 159, the top one holding bit 8306
constexpr int guard_bit = 4168 - digit_bits * first_column; // of column 80: V - T < 2^4168

static_assert(digit_bits * first_column + digit_bits > 4211 && digit_bits * first_column <= 4168,
              "the rounding bit and the error bound must lie in the first summed column");
static_assert(digit_bits * (first_column + column_count - 1) <= scale &&
                  scale < digit_bits * (first_column + column_count),
              "the top summed column must hold bit 8306");
static_assert(column_count % ifma_columns::block == 0, "the summed columns come in whole blocks");
static_assert(reciprocal_digits * digit_bits >= 4212, "the reciprocal is below 2^4212");

#if defined(__x86_64__)

// Bit u - 1 of T in the lower binade, bit 4209, from column 80 up.
constexpr int half_bit = 4209 - digit_bits * first_column;

constexpr int block_count = column_count / ifma_columns::block;
// The columns that the rounded limbs read, zero above the summed ones.
constexpr int columns_held = ifma_columns::columns_read(half_bit);

static_assert(columns_held >= column_count, "the rounded limbs read every summed column");

// Bit u - 1 of each lane's T from its carried columns, k its binade; declined
// where T does not decide the rounding.
IFMA_TARGET inline __mmask8 rounding_of_quotients(std::uint8_t& declined, const __m512i* column, __m512i k)
{
    const __m512i one = _mm512_set1_epi64(1);
    // Bit u - 1 = 4209 + k is bit 49 + k of column 80; the window under it
    // reaches down to the guard bit.
    const __m512i half_shift = _mm512_add_epi64(_mm512_set1_epi64(half_bit), k);
    const __m512i under_half = _mm512_sub_epi64(_mm512_sllv_epi64(one, half_shift), one);
    const __m512i window = _mm512_andnot_si512(_mm512_set1_epi64((1ll << guard_bit) - 1), under_half);
    const __m512i bits = _mm512_and_si512(column[0], window);
    const __mmask8 half = _mm512_test_epi64_mask(_mm512_srlv_epi64(column[0], half_shift), one);
    declined = (~half & _mm512_cmpeq_epi64_mask(bits, window)) | (half & _mm512_cmpeq_epi64_mask(bits, _mm512_setzero_si512()));
    return half;
}

// The rounded significands of a_l R for the eight lanes (digits of a in
// lanes, R's padded digits broadcast), upper_binade where A >= B, declined
// where T does not decide the rounding.
IFMA_TARGET void rounded_quotients(lane_products::rounded_lanes& r, const std::uint64_t (*a)[lanes],
                                   const std::uint64_t* reciprocal)
{
    __m512i column[columns_held]; // column[c] is column 80 + c
    ifma_columns::sum_columns<true, first_column, block_count, reciprocal_digits>(column, a, reciprocal);
    // Each column is below 2^60 (at most 159 terms below 2^52); T < 2^8307
    // leaves no carry past column 159.
    ifma_columns::propagate_carries(column, column_count);
    for (int c = column_count; c < columns_held; ++c)
        column[c] = _mm512_setzero_si512();
    // Bit 8306 is bit 38 of column 159; k = 1 there (u = 4211).
    __mmask8 upper = _mm512_test_epi64_mask(column[column_count - 1],
                                            _mm512_set1_epi64(1ll << (scale - digit_bits * (first_column + column_count - 1))));
    const __m512i k = _mm512_maskz_mov_epi64(upper, _mm512_set1_epi64(1));
    const __mmask8 half = rounding_of_quotients(r.declined, column, k);
    // Only the lower binade carries out (the largest quotient, 2 - 2^-4095,
    // is a significand): the result is 2^4095 in the upper one, a / b = 1.
    upper |= ifma_columns::store_rounded_significands<half_bit>(r, column, k, half);
    r.upper_binade = upper;
}

#else

void rounded_quotients(lane_products::rounded_lanes& r, const std::uint64_t (*)[lanes], const std::uint64_t*)
{
    r.declined = 0xff;
}

#endif

} // namespace

void ifma_rounded_quotients(lane_products::rounded_lanes& r, const std::uint64_t (*a)[lanes],
                            const std::uint64_t* reciprocal)
{
    rounded_quotients(r, a, reciprocal);
}

divisor::divisor(const hp_float& b)
    : value(b), in_digits(limb_product::batched_product_backend().batches_on_digits &&
                          is_regular(b.backend().exponent()))
{
    std::fill(std::begin(digits), std::end(digits), 0);
    if (!in_digits)
        return;
    // R = floor(2^8306 / B) is 2^4210 times 1 / b', b' = B / 2^4096 in
    // [1/2, 1), rounded toward zero at 4211 bits: 1 / b' lies in (1, 2], so
    // its last place is 2^-4210 (2 itself, for b' = 1/2, is exact).
    constexpr mpfr_prec_t precision = 4211;
    constexpr int limbs = (precision + 63) / 64;
    mp_limb_t significand[limbs];
    mpfr_t r, v;
    mpfr_custom_init_set(r, MPFR_ZERO_KIND, 0, precision, significand);
    mpfr_custom_init_set(v, MPFR_REGULAR_KIND, 0, mpfr_ops::detail::precision,
                         const_cast<limb*>(b.backend().bits().limbs()));
    mpfr_ui_div(r, 1, v, MPFR_RNDZ);
    // r = significand / 2^(64 limbs) * 2^e: R = significand >> (64 limbs - 4210 - e).
    const int shift = 64 * limbs - 4210 - static_cast<int>(mpfr_get_exp(r));
    for (int d = 0; d < reciprocal_digits; ++d)
        digits[padding + d] = lane_products::digit_of(significand, limbs, d, shift);
}

void divide(hp_float* const q[], const hp_float* const a[], const divisor& b, int count)
{
    const std::int32_t eb = b.value.backend().exponent();
    unsigned fast = 0; // the lanes that the IFMA kernel may round
    if (b.in_digits)
        for (int l = 0; l < count; ++l)
            if (exponent_range::quotient_fits(a[l]->backend().exponent(), eb))
                fast |= 1u << l;
    if (fast != 0) {
        static const limb zeros[n] = {};
        const limb* limbs[lanes];
        std::int32_t exponent[lanes];
        bool negative[lanes];
        for (int l = 0; l < lanes; ++l) {
            limbs[l] = (fast & (1u << l)) ? a[l]->backend().bits().limbs() : zeros;
            exponent[l] = (fast & (1u << l)) ? a[l]->backend().exponent() : 0;
            negative[l] = (fast & (1u << l)) && a[l]->backend().sign();
        }
        alignas(64) std::uint64_t digits[digit_count][lanes];
        lane_products::ifma_digits_of(digits, limbs);
        lane_products::rounded_lanes r;
        ifma_rounded_quotients(r, digits, b.digits);
        fast &= ~static_cast<unsigned>(r.declined);
        if (fast != 0) {
            // Every lane's limbs at once; those not rounded here go to scratch.
            alignas(64) static thread_local limb scratch[lanes][n];
            limb* out[lanes];
            for (int l = 0; l < lanes; ++l) {
                out[l] = scratch[l];
                if (fast & (1u << l)) {
                    backend& x = q[l]->backend();
                    x.bits().resize(n, n);
                    out[l] = x.bits().limbs();
                }
            }
            lane_products::ifma_write_limbs(out, r);
            const bool b_negative = b.value.backend().sign();
            for (int l = 0; l < count; ++l)
                if (fast & (1u << l)) {
                    backend& x = q[l]->backend();
                    x.exponent() = static_cast<backend::exponent_type>(exponent[l] - eb - 1 + ((r.upper_binade >> l) & 1));
                    x.sign() = negative[l] != b_negative;
                }
        }
    }
    for (int l = 0; l < count; ++l)
        if (!(fast & (1u << l)))
            mpfr_ops::divide(*q[l], *a[l], b.value);
}

void divide(hp_float* q, const hp_float* a, const divisor& b, std::size_t count)
{
    hp_float* qs[lanes];
    const hp_float* as[lanes];
    for (std::size_t k = 0; k < count; k += lanes) {
        const int m = static_cast<int>(std::min<std::size_t>(lanes, count - k));
        for (int l = 0; l < m; ++l) {
            qs[l] = q + k + l;
            as[l] = a + k + l;
        }
        divide(qs, as, b, m);
    }
}

} // namespace row_quotients

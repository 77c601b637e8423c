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

#include "limb_product.hpp"
#include "numbers/product_backends.hpp"
#include "numbers/mpfr_ops.hpp"

#include <gmp.h>
#include <mpfr.h>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
// GCC 12's AVX-512 intrinsics start from _mm512_undefined_*, which its own
// uninitialised-value warnings then report (GCC bug 105593).
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace row_quotients {

namespace {

using backend = hp_float::backend_type;
using lane_products::digit_bits;
using lane_products::digit_count;
using lane_products::lanes;
using lane_products::padding;
using limb_product::limb;
constexpr int n = limb_product::limb_count;
constexpr std::uint64_t digit_mask = (std::uint64_t(1) << digit_bits) - 1;
constexpr int scale = 8306; // K: 2^K / B has 4211 or 4212 bits

constexpr int first_column = 80;  // the column of the rounding bit
constexpr int column_count = 80;  // 80 ... 159, the top one holding bit 8306
constexpr int block = 8;          // output columns held in registers at once
constexpr int guard_bit = 4168 - digit_bits * first_column; // of column 80: V - T < 2^4168

static_assert(digit_bits * first_column + digit_bits > 4211 && digit_bits * first_column <= 4168,
              "the rounding bit and the error bound must lie in the first summed column");
static_assert(digit_bits * (first_column + column_count - 1) <= scale &&
                  scale < digit_bits * (first_column + column_count),
              "the top summed column must hold bit 8306");
static_assert(column_count % block == 0, "the summed columns come in whole blocks");
static_assert(first_column + column_count - block - reciprocal_digits + block - 1 <= digit_count - 1,
              "every block's triangle of digits lies within the dividend's digits");
static_assert(reciprocal_digits * digit_bits >= 4212, "the reciprocal is below 2^4212");

bool is_regular(std::int32_t exponent) { return exponent <= backend::max_exponent; }

// Whether a / b is of regular numbers and regular itself, as mpfr_ops'
// quotient_fits admits it.
bool quotient_fits(std::int32_t ea, std::int32_t eb)
{
    const int e = ea - eb;
    return is_regular(ea) && is_regular(eb) && e - 1 >= backend::min_exponent && e <= backend::max_exponent;
}

#if defined(__x86_64__)

#define IFMA_TARGET __attribute__((target("avx512f,avx512ifma")))

IFMA_TARGET inline __m512i broadcast_digit(const std::uint64_t* r, int j)
{
    return _mm512_set1_epi64(static_cast<long long>(r[padding + j]));
}

IFMA_TARGET inline __m512i shift_right(__m512i x, int count) { return _mm512_srlv_epi64(x, _mm512_set1_epi64(count)); }

IFMA_TARGET inline __m512i shift_left(__m512i x, int count) { return _mm512_sllv_epi64(x, _mm512_set1_epi64(count)); }

// The rounded significands of a_l R for the eight lanes (digits of a in
// lanes, R's padded digits broadcast), upper_binade where A >= B, declined
// where T does not decide the rounding.
IFMA_TARGET void rounded_quotients(lane_products::rounded_lanes& r, const std::uint64_t (*a)[lanes],
                                   const std::uint64_t* reciprocal)
{
    // column[c] is column 80 + c; two zero columns above for the limbs' reads.
    __m512i column[column_count + 2];
    for (int k = 0; k < column_count / block; ++k) {
        const int c0 = first_column + block * k;
        // Low and high halves in separate sums, sixteen chains that keep both
        // IFMA units busy through their latency.
        __m512i low[block], high[block];
#pragma GCC unroll 8
        for (int t = 0; t < block; ++t)
            low[t] = high[t] = _mm512_setzero_si512();
        // Digit i of a meets digits c0 - 1 - i ... c0 + 7 - i of R, which the
        // padding makes zero outside 0 ... 80. The first eight digits that
        // reach the block, i = c0 - 81 + e, meet R in a triangle only: their
        // products reach columns c0 ... c0 + e; those past them are skipped.
        const int i_first = c0 - reciprocal_digits;
        const int i_high = std::min(digit_count - 1, c0 + block - 1);
#pragma GCC unroll 8
        for (int e = 0; e < block; ++e) {
            const int i = i_first + e;
            if (i < 0)
                continue;
            const __m512i x = _mm512_load_si512(a[i]);
#pragma GCC unroll 8
            for (int t = 0; t < block; ++t) {
                if (t < e)
                    low[t] = _mm512_madd52lo_epu64(low[t], x, broadcast_digit(reciprocal, c0 + t - i));
                if (t <= e)
                    high[t] = _mm512_madd52hi_epu64(high[t], x, broadcast_digit(reciprocal, c0 - 1 + t - i));
            }
        }
        for (int i = i_first + block; i <= i_high; ++i) {
            const __m512i x = _mm512_load_si512(a[i]);
            __m512i y[block + 1];
#pragma GCC unroll 9
            for (int t = 0; t <= block; ++t)
                y[t] = broadcast_digit(reciprocal, c0 - 1 - i + t);
#pragma GCC unroll 8
            for (int t = 0; t < block; ++t) {
                low[t] = _mm512_madd52lo_epu64(low[t], x, y[t + 1]);
                high[t] = _mm512_madd52hi_epu64(high[t], x, y[t]);
            }
        }
#pragma GCC unroll 8
        for (int t = 0; t < block; ++t)
            column[block * k + t] = _mm512_add_epi64(low[t], high[t]);
    }

    // Each column is below 2^60 (at most 159 terms below 2^52); T < 2^8307
    // leaves no carry past column 159.
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(digit_mask));
    __m512i carry = zero;
    for (int c = 0; c < column_count; ++c) {
        const __m512i v = _mm512_add_epi64(column[c], carry);
        column[c] = _mm512_and_si512(v, mask);
        carry = _mm512_srli_epi64(v, digit_bits);
    }
    column[column_count] = column[column_count + 1] = zero;

    // Bit 8306 is bit 38 of column 159; k = 1 there (u = 4211).
    __mmask8 upper = _mm512_test_epi64_mask(column[column_count - 1],
                                            _mm512_set1_epi64(1ll << (scale - digit_bits * (first_column + column_count - 1))));
    const __m512i k = _mm512_maskz_mov_epi64(upper, one);
    // Bit u - 1 = 4209 + k is bit 49 + k of column 80; the window under it
    // reaches down to the guard bit.
    const __m512i half_shift = _mm512_add_epi64(_mm512_set1_epi64(4209 - digit_bits * first_column), k);
    const __m512i under_half = _mm512_sub_epi64(_mm512_sllv_epi64(one, half_shift), one);
    const __m512i window = _mm512_andnot_si512(_mm512_set1_epi64((1ll << guard_bit) - 1), under_half);
    const __m512i bits = _mm512_and_si512(column[0], window);
    const __mmask8 half = _mm512_test_epi64_mask(_mm512_srlv_epi64(column[0], half_shift), one);
    r.declined = (~half & _mm512_cmpeq_epi64_mask(bits, window)) | (half & _mm512_cmpeq_epi64_mask(bits, zero));

    // x[m] = bits 4209 + 64 m ... 4272 + 64 m of T, then shifted by 1 + k so
    // that limb 0 starts at bit u.
    __m512i x[n + 1];
#pragma GCC unroll 65
    for (int m = 0; m <= n; ++m) {
        const int q = 4209 - digit_bits * first_column + 64 * m;
        const int d = q / digit_bits, o = q % digit_bits;
        __m512i v = _mm512_or_si512(shift_right(column[d], o), shift_left(column[d + 1], digit_bits - o));
        if (2 * digit_bits - o < 64)
            v = _mm512_or_si512(v, shift_left(column[d + 2], 2 * digit_bits - o));
        x[m] = v;
    }
    const __m512i s = _mm512_add_epi64(one, k);
    const __m512i s_complement = _mm512_sub_epi64(_mm512_set1_epi64(64), s);
    for (int m = 0; m < n; ++m)
        _mm512_store_si512(r.limbs[m],
                           _mm512_or_si512(_mm512_srlv_epi64(x[m], s), _mm512_sllv_epi64(x[m + 1], s_complement)));
    // Rounding up carries past limb 0 only where it is all ones.
    __mmask8 carry_on = half;
    for (int m = 0; m < n && carry_on; ++m) {
        const __m512i v = _mm512_mask_add_epi64(_mm512_load_si512(r.limbs[m]), carry_on, _mm512_load_si512(r.limbs[m]), one);
        carry_on = _mm512_mask_cmpeq_epi64_mask(carry_on, v, zero);
        _mm512_store_si512(r.limbs[m], v);
    }
    // Only the lower binade carries out (the largest quotient, 2 - 2^-4095,
    // is a significand): the result is 2^4095 in the upper one, a / b = 1.
    if (carry_on) {
        const __m512i top = _mm512_set1_epi64(static_cast<long long>(std::uint64_t(1) << 63));
        _mm512_store_si512(r.limbs[n - 1], _mm512_mask_mov_epi64(_mm512_load_si512(r.limbs[n - 1]), carry_on, top));
        upper |= carry_on;
    }
    r.upper_binade = upper;
}

#undef IFMA_TARGET

#else

void rounded_quotients(lane_products::rounded_lanes& r, const std::uint64_t (*)[lanes], const std::uint64_t*)
{
    r.declined = 0xff;
}

#endif

// Digit d of the integer x[0 .. size - 1] >> shift (shift < 64 - 52), bits
// 52 d + shift ... 52 d + shift + 51 of x.
std::uint64_t digit_of(const mp_limb_t* x, int size, int shift, int d)
{
    const int p = digit_bits * d + shift, q = p / 64, o = p % 64;
    std::uint64_t v = q < size ? x[q] >> o : 0;
    if (o > 64 - digit_bits && q + 1 < size)
        v |= x[q + 1] << (64 - o);
    return v & digit_mask;
}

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
        digits[padding + d] = digit_of(significand, limbs, shift, d);
}

void divide(hp_float* const q[], const hp_float* const a[], const divisor& b, int count)
{
    const std::int32_t eb = b.value.backend().exponent();
    unsigned fast = 0; // the lanes that the IFMA kernel may round
    if (b.in_digits)
        for (int l = 0; l < count; ++l)
            if (quotient_fits(a[l]->backend().exponent(), eb))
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

// Eight rounded 4096-bit significand products at once with vpmadd52luq and
// vpmadd52huq: the high columns summed eight at a time in registers, then
// carries, the rounding test and the rounded limbs, all lanes side by side.
#include "ifma_product.hpp"
#include "limb_product.hpp"
#include "numbers/product_backends.hpp"

#include <mpfr.h>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
// GCC 12's AVX-512 intrinsics start from _mm512_undefined_*, which its own
// uninitialised-value warnings then report (GCC bug 105593).
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace lane_products {

#if defined(__x86_64__)

#define IFMA_TARGET __attribute__((target("avx512f,avx512ifma")))

namespace {

constexpr int first_column = 77;
constexpr int block = 8;                 // output columns held in registers at once
constexpr int block_count = 11;          // columns 77 ... 164, past the top one, 157
constexpr int column_count = block * block_count;
constexpr std::uint64_t digit_mask = (std::uint64_t(1) << digit_bits) - 1;
// Below 2^(52 * 77) the product exceeds the summed columns by less than 154,
// rounded up to 2^8, units of column 77.
constexpr std::uint64_t neglected_bound = 256;

template <bool broadcast>
IFMA_TARGET inline __m512i digit_of(const std::uint64_t* b, int j)
{
    if constexpr (broadcast)
        return _mm512_set1_epi64(static_cast<long long>(b[padding + j]));
    else
        return _mm512_load_si512(b + (padding + j) * lanes);
}

IFMA_TARGET inline __m512i shift_right(__m512i x, int count)
{
    return _mm512_srlv_epi64(x, _mm512_set1_epi64(count));
}

IFMA_TARGET inline __m512i shift_left(__m512i x, int count)
{
    return _mm512_sllv_epi64(x, _mm512_set1_epi64(count));
}

// Columns 77 ... 164 of a b, each below 2^60 (at most 158 terms below 2^52).
// Digits of b outside 0 ... 78 read the zero padding, so every block runs
// the same straight loop over the digits of a that reach it.
template <bool broadcast>
IFMA_TARGET inline void sum_columns(__m512i* column, const std::uint64_t (*a)[lanes], const std::uint64_t* b)
{
    for (int k = 0; k < block_count; ++k) {
        const int c0 = first_column + block * k;
        // The low and the high halves in separate sums: sixteen chains of
        // dependent multiply-adds keep both IFMA units busy through their
        // latency, where eight chains of two stall them.
        __m512i low[block], high[block];
#pragma GCC unroll 8
        for (int t = 0; t < block; ++t)
            low[t] = high[t] = _mm512_setzero_si512();
        int i_low = std::max(0, c0 - digit_count);
        const int i_high = std::min(digit_count - 1, c0 + block - 1);
        // Above column 78 the first eight digits of a that reach the block
        // meet digits of b in a triangle only: digit c0 - 79 + e reaches
        // columns c0 ... c0 + e; the products past them are skipped.
        if (c0 > digit_count - 1) {
#pragma GCC unroll 8
            for (int e = 0; e < block; ++e) {
                const int i = i_low + e;
                if (i > i_high)
                    break;
                const __m512i x = _mm512_load_si512(a[i]);
#pragma GCC unroll 8
                for (int t = 0; t < block; ++t) {
                    if (t < e)
                        low[t] = _mm512_madd52lo_epu64(low[t], x, digit_of<broadcast>(b, c0 + t - i));
                    if (t <= e)
                        high[t] = _mm512_madd52hi_epu64(high[t], x, digit_of<broadcast>(b, c0 + t - 1 - i));
                }
            }
            i_low += block;
        }
        for (int i = i_low; i <= i_high; ++i) {
            const __m512i x = _mm512_load_si512(a[i]);
            // y[t] = b digit c0 - 1 - i + t: the high half of a_i y[t] and
            // the low half of a_i y[t + 1] both land in column c0 + t.
            __m512i y[block + 1];
#pragma GCC unroll 9
            for (int t = 0; t <= block; ++t)
                y[t] = digit_of<broadcast>(b, c0 - 1 - i + t);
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
}

template <bool broadcast>
IFMA_TARGET void rounded_products(rounded_lanes& r, const std::uint64_t (*a)[lanes], const std::uint64_t* b)
{
    __m512i column[column_count]; // column[c] is column 77 + c
    sum_columns<broadcast>(column, a, b);

    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(digit_mask));
    __m512i carry = zero;
    for (int c = 0; c < column_count; ++c) {
        const __m512i v = _mm512_add_epi64(column[c], carry);
        column[c] = _mm512_and_si512(v, mask);
        carry = _mm512_srli_epi64(v, digit_bits);
    }

    // Bit 8191 is bit 27 of column 157. The rounding bit, half a unit in the
    // last place, is bit 4094 + k: bit 38 + k of column 78.
    __mmask8 upper = _mm512_test_epi64_mask(column[157 - first_column], _mm512_set1_epi64(1ll << 27));
    const __m512i k = _mm512_maskz_mov_epi64(upper, one);
    const __m512i round_shift = _mm512_add_epi64(_mm512_set1_epi64(38), k);
    const __m512i below_mask = _mm512_sub_epi64(_mm512_sllv_epi64(one, round_shift), one);
    const __m512i below = _mm512_and_si512(column[1], below_mask);
    const __mmask8 round = _mm512_test_epi64_mask(_mm512_srlv_epi64(column[1], round_shift), one);
    // The exact product lies in [T, T + 256 units of column 77) for the sum T:
    // past the next multiple of half a unit when T's bits under the rounding
    // bit are all ones down to those 256 units, perhaps on a tie when they
    // are all zeros under a set rounding bit. Otherwise the rounding bit
    // decides alone, since the bits under it are then not all zero.
    const __mmask8 near_next = _mm512_cmpeq_epi64_mask(below, below_mask) &
                               _mm512_cmpge_epu64_mask(column[0], _mm512_set1_epi64(
                                                                      static_cast<long long>(digit_mask + 1 - neglected_bound)));
    const __mmask8 maybe_tie = round & _mm512_cmpeq_epi64_mask(below, zero) & _mm512_cmpeq_epi64_mask(column[0], zero);
    r.declined = near_next | maybe_tie;

    // x[m] = bits 4094 + 64 m ... 4157 + 64 m, then shifted by 1 + k so that
    // limb 0 starts at bit 4095 + k.
    __m512i x[limb_product::limb_count + 1];
#pragma GCC unroll 65
    for (int m = 0; m <= limb_product::limb_count; ++m) {
        const int q = 4094 - digit_bits * first_column + 64 * m;
        const int d = q / digit_bits, o = q % digit_bits;
        __m512i v = _mm512_or_si512(shift_right(column[d], o), shift_left(column[d + 1], digit_bits - o));
        if (2 * digit_bits - o < 64)
            v = _mm512_or_si512(v, shift_left(column[d + 2], 2 * digit_bits - o));
        x[m] = v;
    }
    const __m512i s = _mm512_add_epi64(one, k);
    const __m512i s_complement = _mm512_sub_epi64(_mm512_set1_epi64(64), s);
    for (int m = 0; m < limb_product::limb_count; ++m)
        _mm512_store_si512(r.limbs[m],
                           _mm512_or_si512(_mm512_srlv_epi64(x[m], s), _mm512_sllv_epi64(x[m + 1], s_complement)));
    // Rounding up carries past limb 0 only where it is all ones.
    __mmask8 carry_on = round;
    for (int m = 0; m < limb_product::limb_count && carry_on; ++m) {
        const __m512i v = _mm512_mask_add_epi64(_mm512_load_si512(r.limbs[m]), carry_on, _mm512_load_si512(r.limbs[m]), one);
        carry_on = _mm512_mask_cmpeq_epi64_mask(carry_on, v, zero);
        _mm512_store_si512(r.limbs[m], v);
    }
    // Only a significand of all ones carries out, in the lower binade: the
    // result is 2^8191.
    if (carry_on) {
        const __m512i top = _mm512_set1_epi64(static_cast<long long>(std::uint64_t(1) << 63));
        _mm512_store_si512(r.limbs[limb_product::limb_count - 1],
                           _mm512_mask_mov_epi64(_mm512_load_si512(r.limbs[limb_product::limb_count - 1]), carry_on, top));
        upper |= carry_on;
    }
    r.upper_binade = upper;
}

// w[l][k] = v[k][l]: an 8 x 8 transpose in registers.
IFMA_TARGET inline void transpose(__m512i* w, const __m512i* v)
{
    __m512i t[lanes], u[lanes];
    for (int k = 0; k < lanes; k += 2) {
        t[k] = _mm512_unpacklo_epi64(v[k], v[k + 1]); // elements 0, 2, 4, 6 of v[k], v[k + 1]
        t[k + 1] = _mm512_unpackhi_epi64(v[k], v[k + 1]);
    }
    const __m512i even = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
    const __m512i odd = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
    for (int k = 0; k < lanes; k += 4) {
        u[k] = _mm512_permutex2var_epi64(t[k], even, t[k + 2]);         // elements 0, 4 of v[k ... k + 3]
        u[k + 1] = _mm512_permutex2var_epi64(t[k], odd, t[k + 2]);      // 2, 6
        u[k + 2] = _mm512_permutex2var_epi64(t[k + 1], even, t[k + 3]); // 1, 5
        u[k + 3] = _mm512_permutex2var_epi64(t[k + 1], odd, t[k + 3]);  // 3, 7
    }
    constexpr int element_of[4] = {0, 2, 1, 3};
    for (int k = 0; k < 4; ++k) {
        w[element_of[k]] = _mm512_shuffle_i64x2(u[k], u[k + 4], 0x44);
        w[element_of[k] + 4] = _mm512_shuffle_i64x2(u[k], u[k + 4], 0xee);
    }
}

IFMA_TARGET void write_limbs(limb_product::limb* const out[lanes], const rounded_lanes& r)
{
    for (int m0 = 0; m0 < limb_product::limb_count; m0 += lanes) {
        __m512i v[lanes], w[lanes];
        for (int k = 0; k < lanes; ++k)
            v[k] = _mm512_load_si512(r.limbs[m0 + k]);
        transpose(w, v);
        for (int l = 0; l < lanes; ++l)
            _mm512_storeu_si512(out[l] + m0, w[l]);
    }
}

IFMA_TARGET void digits_of(std::uint64_t (*digits)[lanes], const limb_product::limb* const limbs[lanes])
{
    constexpr int n = limb_product::limb_count;
    __m512i limb[n];
    for (int m0 = 0; m0 < n; m0 += lanes) {
        __m512i v[lanes];
        for (int l = 0; l < lanes; ++l)
            v[l] = _mm512_loadu_si512(limbs[l] + m0);
        transpose(limb + m0, v);
    }
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(digit_mask));
    for (int d = 0; d < digit_count; ++d) {
        const int q = digit_bits * d / 64, o = digit_bits * d % 64;
        __m512i v = shift_right(limb[q], o);
        if (o > 64 - digit_bits && q + 1 < n)
            v = _mm512_or_si512(v, shift_left(limb[q + 1], 64 - o));
        _mm512_store_si512(digits[d], _mm512_and_si512(v, mask));
    }
}

} // namespace

void ifma_rounded_products(rounded_lanes& r, const std::uint64_t (*a)[lanes], const std::uint64_t* b)
{
    rounded_products<true>(r, a, b);
}

void ifma_rounded_products(rounded_lanes& r, const std::uint64_t (*a)[lanes], const std::uint64_t (*b)[lanes])
{
    rounded_products<false>(r, a, b[0]);
}

void ifma_digits_of(std::uint64_t (*digits)[lanes], const limb_product::limb* const limbs[lanes])
{
    digits_of(digits, limbs);
}

void ifma_write_limbs(limb_product::limb* const out[lanes], const rounded_lanes& r) { write_limbs(out, r); }

#undef IFMA_TARGET

#else

void ifma_rounded_products(rounded_lanes& r, const std::uint64_t (*)[lanes], const std::uint64_t*) { r.declined = 0xff; }

void ifma_rounded_products(rounded_lanes& r, const std::uint64_t (*)[lanes], const std::uint64_t (*)[lanes])
{
    r.declined = 0xff;
}

void ifma_digits_of(std::uint64_t (*)[lanes], const limb_product::limb* const[lanes]) {}

void ifma_write_limbs(limb_product::limb* const[lanes], const rounded_lanes&) {}

#endif

} // namespace lane_products

namespace limb_product {

#if defined(__x86_64__)

bool ifma_product_available()
{
    static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
    return available;
}

bool ifma_product_beats_scalar_products()
{
    using namespace lane_products;
    constexpr int batches = 2;
    static lane_numbers a;
    static broadcast_number b;
    static rounded_lanes r;
    static limb x[limb_count], y[limb_count], p[limb_count];
    limb seed = 7;
    for (int m = 0; m < limb_count; ++m) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        x[m] = seed ^ (seed >> 29);
        y[m] = seed ^ (seed >> 31);
    }
    x[limb_count - 1] |= limb(1) << 63;
    y[limb_count - 1] |= limb(1) << 63;
    for (int d = 0; d < digit_count; ++d) {
        const int q = digit_bits * d / 64, o = digit_bits * d % 64;
        limb v = x[q] >> o;
        if (o > 64 - digit_bits && q + 1 < limb_count)
            v |= x[q + 1] << (64 - o);
        for (int l = 0; l < lanes; ++l)
            a.digits[d][l] = (v ^ static_cast<limb>(l)) & ((limb(1) << digit_bits) - 1);
        b.digits[padding + d] = a.digits[d][3];
    }
    std::fill(b.digits, b.digits + padding, 0);
    std::fill(b.digits + padding + digit_count, b.digits + digit_count + 2 * padding, 0);
    volatile limb sink = 0;
    const double batched = shortest_of_five_rounds([&] {
        for (int k = 0; k < batches; ++k) {
            ifma_rounded_products(r, a.digits, b.digits);
            sink = sink + r.limbs[0][0];
        }
    });
    const bool short_product = scalar_product_backend().short_product;
    mpfr_t u, v, w;
    mpfr_inits2(limb_count * 64, u, v, w, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_ui(u, 3, MPFR_RNDN);
    mpfr_ui_div(u, 1, u, MPFR_RNDN); // a full significand
    const double scalar = shortest_of_five_rounds([&] {
        for (int k = 0; k < batches * lane_products::lanes; ++k) {
            if (short_product)
                rounded_product(p, x, y);
            else
                mpfr_mul(w, u, u, MPFR_RNDN);
            sink = sink + p[0];
        }
    });
    mpfr_clears(u, v, w, static_cast<mpfr_ptr>(nullptr));
    return batched < scalar;
}

#else

bool ifma_product_available() { return false; }

bool ifma_product_beats_scalar_products() { return false; }

#endif

} // namespace limb_product

// The column sums of the IFMA kernels, eight numbers side by side, one per
// lane: the high columns of a product of 52-bit digits summed with
// vpmadd52luq and vpmadd52huq, the carries between them, and the rounded
// significands read from them. The products (ifma_product.cpp) and the
// quotients by a reciprocal (row_quotients.cpp) differ only in which columns
// they sum and in their rounding tests.
//
// With a = sum a_i 2^(52 i) and b likewise, column c of a b is the sum over
// i + j = c of the low 52 bits of a_i b_j plus the high 52 bits of those with
// i + j = c - 1.
#pragma once

#if defined(__x86_64__)

#include "ifma_digits.hpp"
#include "ifma_product.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

// GCC 12's AVX-512 intrinsics start from _mm512_undefined_*, which its own
// uninitialised-value warnings then report (GCC bug 105593).
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define IFMA_TARGET __attribute__((target("avx512f,avx512ifma")))

namespace ifma_columns {

using lane_products::digit_bits;
using lane_products::digit_count;
using lane_products::lanes;
using lane_products::padding;

constexpr int block = 8; // output columns held in registers at once

IFMA_TARGET inline __m512i shift_right(__m512i x, int count) { return _mm512_srlv_epi64(x, _mm512_set1_epi64(count)); }

IFMA_TARGET inline __m512i shift_left(__m512i x, int count) { return _mm512_sllv_epi64(x, _mm512_set1_epi64(count)); }

// Digit j of b in every lane: b one number's padded digits (broadcast) or
// eight numbers', digit j of lane l at b[(padding + j) * lanes + l].
template <bool broadcast>
IFMA_TARGET inline __m512i digit_in_lanes(const std::uint64_t* b, int j)
{
    if constexpr (broadcast)
        return _mm512_set1_epi64(static_cast<long long>(b[padding + j]));
    else
        return _mm512_load_si512(b + (padding + j) * lanes);
}

// column[0 ... 7] = columns c0 ... c0 + 7 of a b, a of digit_count digits in
// lanes, b of b_digits digits with padding around them. Each column is below
// 2^60 (at most 2 * 79 terms below 2^52).
template <bool broadcast, int b_digits>
IFMA_TARGET inline void sum_block(__m512i* column, const std::uint64_t (*a)[lanes], const std::uint64_t* b, int c0)
{
    // The low and the high halves in separate sums: sixteen chains of
    // dependent multiply-adds keep both IFMA units busy through their
    // latency, where eight chains of two stall them.
    __m512i low[block], high[block];
#pragma GCC unroll 8
    for (int t = 0; t < block; ++t)
        low[t] = high[t] = _mm512_setzero_si512();
    // Digit i of a meets digits c0 - 1 - i ... c0 + 7 - i of b, which the
    // padding makes zero outside 0 ... b_digits - 1. The first eight digits
    // that reach the block, i = c0 - b_digits + e, meet b in a triangle only:
    // their products reach columns c0 ... c0 + e; those past them are skipped.
    const int i_first = c0 - b_digits;
    const int i_last = std::min(digit_count - 1, c0 + block - 1);
#pragma GCC unroll 8
    for (int e = 0; e < block; ++e) {
        const int i = i_first + e;
        if (i < 0)
            continue;
        if (i > i_last)
            break;
        const __m512i x = _mm512_load_si512(a[i]);
#pragma GCC unroll 8
        for (int t = 0; t < block; ++t) {
            if (t < e)
                low[t] = _mm512_madd52lo_epu64(low[t], x, digit_in_lanes<broadcast>(b, c0 + t - i));
            if (t <= e)
                high[t] = _mm512_madd52hi_epu64(high[t], x, digit_in_lanes<broadcast>(b, c0 - 1 + t - i));
        }
    }
    for (int i = i_first + block; i <= i_last; ++i) {
        const __m512i x = _mm512_load_si512(a[i]);
        // y[t] = b digit c0 - 1 - i + t: the high half of a_i y[t] and the
        // low half of a_i y[t + 1] both land in column c0 + t.
        __m512i y[block + 1];
#pragma GCC unroll 9
        for (int t = 0; t <= block; ++t)
            y[t] = digit_in_lanes<broadcast>(b, c0 - 1 - i + t);
#pragma GCC unroll 8
        for (int t = 0; t < block; ++t) {
            low[t] = _mm512_madd52lo_epu64(low[t], x, y[t + 1]);
            high[t] = _mm512_madd52hi_epu64(high[t], x, y[t]);
        }
    }
#pragma GCC unroll 8
    for (int t = 0; t < block; ++t)
        column[t] = _mm512_add_epi64(low[t], high[t]);
}

// column[c] = column first_column + c of a b, for c below 8 block_count.
template <bool broadcast, int first_column, int block_count, int b_digits>
IFMA_TARGET inline void sum_columns(__m512i* column, const std::uint64_t (*a)[lanes], const std::uint64_t* b)
{
    static_assert(first_column + block >= b_digits, "the digits of a past the first block's triangle exist");
    for (int k = 0; k < block_count; ++k)
        sum_block<broadcast, b_digits>(column + block * k, a, b, first_column + block * k);
}

// Each column down to its low 52 bits, the rest carried into the next one;
// the sum must leave no carry past the last.
IFMA_TARGET inline void propagate_carries(__m512i* column, int count)
{
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(lane_products::digit_mask));
    __m512i carry = _mm512_setzero_si512();
    for (int c = 0; c < count; ++c) {
        const __m512i v = _mm512_add_epi64(column[c], carry);
        column[c] = _mm512_and_si512(v, mask);
        carry = _mm512_srli_epi64(v, digit_bits);
    }
}

// Bits `bit` ... bit + 63 of the carried columns (bit 0 that of column 0).
IFMA_TARGET inline __m512i bits_of_columns(const __m512i* column, int bit)
{
    const lane_products::limb_place p = lane_products::place_of_limb(bit);
    __m512i v = _mm512_or_si512(shift_right(column[p.digit], p.offset), shift_left(column[p.digit + 1], digit_bits - p.offset));
    if (p.spans_three)
        v = _mm512_or_si512(v, shift_left(column[p.digit + 2], 2 * digit_bits - p.offset));
    return v;
}

// How many columns, from column 0, store_rounded_significands<start> reads:
// those above the sum must be zero.
constexpr int columns_read(int start) { return (start + 64 * (limb_product::limb_count + 1) - 1) / digit_bits + 1; }

// r.limbs = the 4096 bits of the carried columns from bit start + 1 + k (k
// is 1 in the lanes of the upper binade, else 0), plus one unit in the last
// place where round_up. Returns the lanes where that unit carries out of the
// top limb, which then hold 2^4095, the significand of the next binade.
template <int start>
IFMA_TARGET inline __mmask8 store_rounded_significands(lane_products::rounded_lanes& r, const __m512i* column, __m512i k,
                                                       __mmask8 round_up)
{
    constexpr int n = limb_product::limb_count;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi64(1);
    // x[m] = bits start + 64 m ... start + 64 m + 63, then shifted by 1 + k.
    __m512i x[n + 1];
#pragma GCC unroll 65
    for (int m = 0; m <= n; ++m)
        x[m] = bits_of_columns(column, start + 64 * m);
    const __m512i s = _mm512_add_epi64(one, k);
    const __m512i s_complement = _mm512_sub_epi64(_mm512_set1_epi64(64), s);
    for (int m = 0; m < n; ++m)
        _mm512_store_si512(r.limbs[m],
                           _mm512_or_si512(_mm512_srlv_epi64(x[m], s), _mm512_sllv_epi64(x[m + 1], s_complement)));
    // Rounding up carries past limb 0 only where it is all ones.
    __mmask8 carry_on = round_up;
    for (int m = 0; m < n && carry_on; ++m) {
        const __m512i v = _mm512_mask_add_epi64(_mm512_load_si512(r.limbs[m]), carry_on, _mm512_load_si512(r.limbs[m]), one);
        carry_on = _mm512_mask_cmpeq_epi64_mask(carry_on, v, zero);
        _mm512_store_si512(r.limbs[m], v);
    }
    if (carry_on) {
        const __m512i top = _mm512_set1_epi64(static_cast<long long>(std::uint64_t(1) << 63));
        _mm512_store_si512(r.limbs[n - 1], _mm512_mask_mov_epi64(_mm512_load_si512(r.limbs[n - 1]), carry_on, top));
    }
    return carry_on;
}

} // namespace ifma_columns

#endif

// Exact column sums of products of 52-bit digits on AVX-512 IFMA: eight
// output columns at a time in registers, the low and the high halves in
// separate chains, then added into (or taken from) the caller's columns.
#include "numbers/digit_dot.hpp"
#include "ifma_columns.hpp"
#include "ifma_product.hpp"
#include "numbers/product_backends.hpp"

#include <algorithm>

namespace digit_dot {

#if defined(__x86_64__)

namespace {

IFMA_TARGET void accumulate(std::int64_t (*columns)[lanes], const std::uint64_t (*x)[lanes], int kx,
                            const std::uint64_t (*y)[lanes], int ky, __mmask8 negative)
{
    constexpr int block = 8;
    for (int c0 = 0; c0 < kx + ky; c0 += block) {
        __m512i low[block], high[block];
#pragma GCC unroll 8
        for (int t = 0; t < block; ++t)
            low[t] = high[t] = _mm512_setzero_si512();
        // Column c0 + t takes the low half of x_i y_(c0 + t - i) and the high
        // half of x_i y_(c0 + t - 1 - i); the padding makes y zero outside
        // its digits.
        const int i_first = std::max(0, c0 - ky), i_last = std::min(kx - 1, c0 + block - 1);
        for (int i = i_first; i <= i_last; ++i) {
            const __m512i xi = _mm512_loadu_si512(x[i]);
            const std::uint64_t(*yi)[lanes] = y + padding + c0 - 1 - i;
            __m512i yt[block + 1];
#pragma GCC unroll 9
            for (int t = 0; t <= block; ++t)
                yt[t] = _mm512_loadu_si512(yi[t]);
#pragma GCC unroll 8
            for (int t = 0; t < block; ++t) {
                low[t] = _mm512_madd52lo_epu64(low[t], xi, yt[t + 1]);
                high[t] = _mm512_madd52hi_epu64(high[t], xi, yt[t]);
            }
        }
#pragma GCC unroll 8
        for (int t = 0; t < block; ++t) {
            const __m512i sum = _mm512_add_epi64(low[t], high[t]);
            const __m512i old = _mm512_loadu_si512(columns[c0 + t]);
            _mm512_storeu_si512(columns[c0 + t], _mm512_mask_sub_epi64(_mm512_add_epi64(old, sum), negative, old, sum));
        }
    }
}

IFMA_TARGET void normalise(std::int64_t (*columns)[lanes], int count)
{
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(digit_mask));
    __m512i carry = _mm512_setzero_si512();
    for (int c = 0; c + 1 < count; ++c) {
        const __m512i v = _mm512_loadu_si512(columns[c]);
        _mm512_storeu_si512(columns[c], _mm512_add_epi64(_mm512_and_si512(v, mask), carry));
        carry = _mm512_srai_epi64(v, digit_bits);
    }
    _mm512_storeu_si512(columns[count - 1], _mm512_add_epi64(_mm512_loadu_si512(columns[count - 1]), carry));
}

} // namespace

bool runs_here()
{
    return limb_product::ifma_product_available() &&
           limb_product::batched_product_path() == limb_product::product_path::ifma;
}

void accumulate_products(std::int64_t (*columns)[lanes], const std::uint64_t (*x)[lanes], int kx,
                         const std::uint64_t (*y)[lanes], int ky, std::uint8_t negative)
{
    accumulate(columns, x, kx, y, ky, negative);
}

void normalise_columns(std::int64_t (*columns)[lanes], int count) { normalise(columns, count); }

#else

bool runs_here() { return false; }

void accumulate_products(std::int64_t (*)[lanes], const std::uint64_t (*)[lanes], int, const std::uint64_t (*)[lanes], int,
                         std::uint8_t)
{
}

void normalise_columns(std::int64_t (*)[lanes], int) {}

#endif

} // namespace digit_dot

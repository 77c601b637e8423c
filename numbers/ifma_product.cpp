// Eight rounded 4096-bit significand products at once with vpmadd52luq and
// vpmadd52huq: the high columns summed eight at a time in registers, then
// carries, the rounding test and the rounded limbs, all lanes side by side.
#include "ifma_product.hpp"
#include "ifma_columns.hpp"
#include "ifma_digits.hpp"
#include "limb_product.hpp"
#include "numbers/product_backends.hpp"

#include <mpfr.h>

#include <algorithm>

namespace lane_products {

#if defined(__x86_64__)

namespace {

using ifma_columns::shift_left;
using ifma_columns::shift_right;

constexpr int first_column = 77;
constexpr int block_count = 11; // columns 77 ... 164, past the top one, 157
constexpr int column_count = ifma_columns::block * block_count;
// Below 2^(52 * 77) the product exceeds the summed columns by less than 154,
// rounded up to 2^8, units of column 77.
constexpr std::uint64_t neglected_bound = 256;
// The rounding bit in the lower binade, bit 4094, from column 77 up.
constexpr int round_bit = 4094 - digit_bits * first_column;

static_assert(ifma_columns::columns_read(round_bit) <= column_count, "the rounded limbs lie within the summed columns");

// The rounding bit of each lane's product from its carried columns, k its
// binade; declined where the sum cannot decide it.
IFMA_TARGET inline __mmask8 rounding_of_products(std::uint8_t& declined, const __m512i* column, __m512i k)
{
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi64(1);
    // The rounding bit, half a unit in the last place, is bit 4094 + k: bit
    // 38 + k of column 78.
    const __m512i round_shift = _mm512_add_epi64(_mm512_set1_epi64(round_bit - digit_bits), k);
    const __m512i below_mask = _mm512_sub_epi64(_mm512_sllv_epi64(one, round_shift), one);
    const __m512i below = _mm512_and_si512(column[1], below_mask);
    const __mmask8 round = _mm512_test_epi64_mask(_mm512_srlv_epi64(column[1], round_shift), one);
    // The exact product lies in [T, T + 256 units of column 77) for the sum T:
    // past the next multiple of half a unit when T's bits under the rounding
    // bit are all ones down to those 256 units, perhaps on a tie when they
    // are all zeros under a set rounding bit. Otherwise the rounding bit
    // decides alone, since the bits under it are then not all zero.
    const __mmask8 near_next =
        _mm512_cmpeq_epi64_mask(below, below_mask) &
        _mm512_cmpge_epu64_mask(column[0], _mm512_set1_epi64(static_cast<long long>(digit_mask + 1 - neglected_bound)));
    const __mmask8 maybe_tie = round & _mm512_cmpeq_epi64_mask(below, zero) & _mm512_cmpeq_epi64_mask(column[0], zero);
    declined = near_next | maybe_tie;
    return round;
}

template <bool broadcast>
IFMA_TARGET void rounded_products(rounded_lanes& r, const std::uint64_t (*a)[lanes], const std::uint64_t* b)
{
    __m512i column[column_count]; // column[c] is column 77 + c
    ifma_columns::sum_columns<broadcast, first_column, block_count, digit_count>(column, a, b);
    ifma_columns::propagate_carries(column, column_count);
    // Bit 8191 is bit 27 of column 157.
    __mmask8 upper = _mm512_test_epi64_mask(column[157 - first_column], _mm512_set1_epi64(1ll << 27));
    const __m512i k = _mm512_maskz_mov_epi64(upper, _mm512_set1_epi64(1));
    const __mmask8 round = rounding_of_products(r.declined, column, k);
    // Only a significand of all ones carries out, in the lower binade: the
    // result is 2^8191.
    upper |= ifma_columns::store_rounded_significands<round_bit>(r, column, k, round);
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
        const digit_place p = place_of_digit(d, n);
        __m512i v = shift_right(limb[p.limb], p.offset);
        if (p.straddles)
            v = _mm512_or_si512(v, shift_left(limb[p.limb + 1], 64 - p.offset));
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

namespace {

// Two full significands from a fixed pattern, and eight lanes of digits with
// a broadcast number among them, for the timing below.
void fill_timing_operands(limb* x, limb* y, lane_products::lane_numbers& a, lane_products::broadcast_number& b)
{
    using namespace lane_products;
    fill_timing_significand(x, 7);
    fill_timing_significand(y, 11);
    for (int d = 0; d < digit_count; ++d) {
        for (int l = 0; l < lanes; ++l)
            a.digits[d][l] = digit_of(x, limb_count, d) ^ static_cast<limb>(l);
        b.digits[padding + d] = a.digits[d][3];
    }
    std::fill(b.digits, b.digits + padding, 0);
    std::fill(b.digits + padding + digit_count, b.digits + digit_count + 2 * padding, 0);
}

} // namespace

bool ifma_product_beats_scalar_products()
{
    using namespace lane_products;
    constexpr int batches = 2;
    static lane_numbers a;
    static broadcast_number b;
    static rounded_lanes r;
    static limb x[limb_count], y[limb_count], p[limb_count];
    fill_timing_operands(x, y, a, b);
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

// The correctly rounded sum or difference of two regular hp_float, on their
// 64-limb significands: the larger magnitude A, the smaller one B aligned to
// it with one guard limb and a sticky bit for what falls below, then one
// normalisation and one rounding to nearest, ties to even.
#include "numbers/arithmetic_switches.hpp"
#include "numbers/limb_arithmetic.hpp"
#include "numbers/mpfr_bridge.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace limb_sum {

namespace {

using backend = hp_float::backend_type;
using limb = limb_product::limb;
constexpr int n = limb_product::limb_count;
constexpr limb top_bit = limb(1) << 63;

// The function bodies that hold the vector loops go whole into each of the
// two builds of the sum below.
#define ALWAYS_INLINE [[gnu::always_inline]] inline

inline limb add_with_carry(limb x, limb y, unsigned char& carry)
{
#if defined(__x86_64__)
    unsigned long long s;
    carry = _addcarry_u64(carry, x, y, &s);
    return s;
#else
    const unsigned __int128 s = static_cast<unsigned __int128>(x) + y + carry;
    carry = static_cast<unsigned char>(s >> 64);
    return static_cast<limb>(s);
#endif
}

inline limb subtract_with_borrow(limb x, limb y, unsigned char& borrow)
{
#if defined(__x86_64__)
    unsigned long long d;
    borrow = _subborrow_u64(borrow, x, y, &d);
    return d;
#else
    const unsigned __int128 d = static_cast<unsigned __int128>(x) - y - borrow;
    borrow = static_cast<unsigned char>((d >> 64) != 0);
    return static_cast<limb>(d);
#endif
}

// -1, 0 or 1 as the significand x is below, equal to or above y.
int compare_significands(const limb* x, const limb* y)
{
    for (int k = n - 1; k >= 0; --k)
        if (x[k] != y[k])
            return x[k] < y[k] ? -1 : 1;
    return 0;
}

// B aligned to A is B 2^64 / 2^d as 65 limbs, the lowest being the guard
// limb below A's last place: with d = 64 q + r, limb k is limbs k + q - 1 and
// k + q of B shifted right by r, B's limbs outside 0 ... 63 being zero.
inline limb shifted_pair(limb low, limb high, int r)
{
    return static_cast<limb>(((static_cast<unsigned __int128>(high) << 64) | low) >> r);
}

// The guard limb of B aligned.
limb aligned_guard(const limb* y, int q, int r)
{
    const limb low = q >= 1 && q <= n ? y[q - 1] : 0;
    const limb high = q + 1 <= n ? y[q] : 0;
    return shifted_pair(low, high, r);
}

// Whether any bit of B falls below the guard limb: its low d - 64 bits.
bool aligned_sticky(const limb* y, int q, int r)
{
    if (q == 0)
        return false;
    for (int k = 0; k + 1 < q && k < n; ++k)
        if (y[k] != 0)
            return true;
    return q <= n && (y[q - 1] & ((limb(1) << r) - 1)) != 0;
}

// m[j] = x[j] + (or - when subtract) z[j] for j < count, the carry or borrow
// running along the chain from chain's value in. m may be x or z.
template <bool subtract>
void sum_limbs(limb* m, const limb* x, const limb* z, int count, unsigned char& chain)
{
#if defined(__x86_64__)
    // Four limbs a step after count mod 4 single ones; the index runs up to
    // 0, the pointers just past the ends; lea, dec and mov leave CF alone.
#define SUM_STEP(op, offset)                                                                       \
    "mov " #offset "(%[xe],%[i],8), %[v]\n\t" op " " #offset "(%[ze],%[i],8), %[v]\n\t"            \
    "mov %[v], " #offset "(%[me],%[i],8)\n\t"
#define SUM_LOOP(steps, stride)                                                                    \
    asm volatile("addb $-1, %[c]\n\t"                                                              \
                 "1:\n\t" steps "lea " #stride "(%[i]), %[i]\n\t"                                  \
                 "dec %[k]\n\t"                                                                    \
                 "jnz 1b\n\t"                                                                      \
                 "setc %[c]\n\t"                                                                   \
                 : [i] "+r"(i), [k] "+r"(steps_left), [v] "=&r"(v), [c] "+q"(chain)                \
                 : [xe] "r"(xe), [ze] "r"(ze), [me] "r"(me)                                        \
                 : "cc", "memory")
    limb v;
    const int single = count % 4;
    if (single > 0) {
        long i = -single, steps_left = single;
        const limb* xe = x + single;
        const limb* ze = z + single;
        limb* me = m + single;
        if (subtract)
            SUM_LOOP(SUM_STEP("sbb", 0), 1);
        else
            SUM_LOOP(SUM_STEP("adc", 0), 1);
    }
    if (count > single) {
        long i = -(count - single), steps_left = (count - single) / 4;
        const limb* xe = x + count;
        const limb* ze = z + count;
        limb* me = m + count;
        if (subtract)
            SUM_LOOP(SUM_STEP("sbb", 0) SUM_STEP("sbb", 8) SUM_STEP("sbb", 16) SUM_STEP("sbb", 24), 4);
        else
            SUM_LOOP(SUM_STEP("adc", 0) SUM_STEP("adc", 8) SUM_STEP("adc", 16) SUM_STEP("adc", 24), 4);
    }
#undef SUM_LOOP
#undef SUM_STEP
#else
    for (int j = 0; j < count; ++j)
        m[j] = subtract ? subtract_with_borrow(x[j], z[j], chain) : add_with_carry(x[j], z[j], chain);
#endif
}

// m[k - 1] = x[k - 1] + (or - when subtract) limb k of B aligned, for k = 1
// ... count, whose limbs k + q - 1 and k + q of B exist; the chain runs from
// chain's value in. The shifted limbs come first, in a loop without a chain.
template <bool subtract>
ALWAYS_INLINE void combine_both_inside(limb* m, const limb* x, const limb* y, int q, int r, int count, unsigned char& chain)
{
    if (r == 0) {
        sum_limbs<subtract>(m, x, y + q, count, chain);
        return;
    }
    limb z[n];
    for (int k = 1; k <= count; ++k)
        z[k - 1] = (y[k + q - 1] >> r) | (y[k + q] << (64 - r));
    sum_limbs<subtract>(m, x, z, count, chain);
}

// m[k - 1] = x[k - 1] + (or - when subtract) limb k of B aligned, for k = 1
// ... 64, the chain running from chain's value in. m may be x or y: each limb
// is read before the one of the same index is written.
template <bool subtract>
ALWAYS_INLINE void combine_aligned(limb* m, const limb* x, const limb* y, int q, int r, unsigned char& chain)
{
    const auto op = [&](limb u, limb z) {
        return subtract ? subtract_with_borrow(u, z, chain) : add_with_carry(u, z, chain);
    };
    int k = 1;
    const int both_inside = n - q; // below it, limbs k + q - 1 and k + q of B exist
    if (both_inside > 1) {
        combine_both_inside<subtract>(m, x, y, q, r, both_inside - 1, chain);
        k = both_inside;
    }
    if (k == both_inside) {
        m[k - 1] = op(x[k - 1], y[n - 1] >> r);
        ++k;
    }
    // Above B only the chain moves, and it stops soon.
    for (; k <= n && chain; ++k)
        m[k - 1] = op(x[k - 1], 0);
    if (k <= n && m != x)
        std::copy(x + k - 1, x + n, m + k - 1);
}

// x[0 ... 63] += 1 unit; true when it carries out (x was all ones).
bool increment(limb* x)
{
    for (int k = 0; k < n; ++k)
        if (++x[k] != 0)
            return false;
    return true;
}

// The 65 limbs g, m[0], ..., m[63], least significant first, shifted up by
// 0 < bits < 65 * 64.
ALWAYS_INLINE void shift_up(limb* m, limb& g, int bits)
{
    const int w = bits / 64, r = bits % 64;
    if (w == 0) {
        for (int j = n - 1; j > 0; --j)
            m[j] = (m[j] << r) | (m[j - 1] >> (64 - r));
        m[0] = (m[0] << r) | (g >> (64 - r));
        g <<= r;
        return;
    }
    // Whole limbs too, after a cancellation of at least one limb.
    const auto at = [&](int j) { return j < 0 ? 0 : j == 0 ? g : m[j - 1]; };
    for (int j = n; j >= 0; --j) {
        const limb high = at(j - w);
        const limb v = r == 0 ? high : (high << r) | (at(j - w - 1) >> (64 - r));
        if (j == 0)
            g = v;
        else
            m[j - 1] = v;
    }
}

// m = A + B aligned, g its guard limb, both from x = A and y = B shifted by
// 64 q + r; a carry out goes one bit down, into the next binade (e + 1),
// the lowest bit to the sticky bit.
ALWAYS_INLINE void add_magnitudes(limb* m, limb& g, bool& sticky, int& e, const limb* x, const limb* y, int q, int r)
{
    g = aligned_guard(y, q, r); // nothing to carry from: A has no guard bits
    unsigned char carry = 0;
    combine_aligned<false>(m, x, y, q, r, carry);
    if (!carry)
        return;
    sticky = sticky || (g & 1);
    g = (g >> 1) | (m[0] << 63);
    for (int j = 0; j + 1 < n; ++j)
        m[j] = (m[j] >> 1) | (m[j + 1] << 63);
    m[n - 1] = (m[n - 1] >> 1) | top_bit;
    ++e;
}

// m = A - B aligned, g its guard limb, normalised (e lowered by the bits
// that cancel), for A > B.
ALWAYS_INLINE void subtract_magnitudes(limb* m, limb& g, bool sticky, int& e, const limb* x, const limb* y, int q, int r)
{
    // What lies below the guard limb makes the difference smaller by a
    // fraction of a guard unit: take one unit off and leave a positive
    // fraction, which the sticky bit stands for.
    unsigned char borrow = sticky;
    g = subtract_with_borrow(0, aligned_guard(y, q, r), borrow);
    combine_aligned<true>(m, x, y, q, r, borrow);
    if (m[n - 1] & top_bit)
        return;
    // Cancellation of leading bits. Beyond one bit it happens only for d <= 1,
    // where the difference is exact within the 65 limbs.
    int top = n - 1;
    while (top >= 0 && m[top] == 0)
        --top;
    const int bits = top < 0 ? 64 * n + __builtin_clzll(g) : 64 * (n - 1 - top) + __builtin_clzll(m[top]);
    shift_up(m, g, bits);
    e -= bits;
}

// The sum, built twice: for any x86-64 (or other CPU) and with AVX2 for the
// shifts of whole significands.
ALWAYS_INLINE void sum_of(hp_float& s, const hp_float& a, const hp_float& b, bool negate_b)
{
    const backend& ba = a.backend();
    const backend& bb = b.backend();
    const bool sign_b = bb.sign() != negate_b;
    const bool magnitudes_add = ba.sign() == sign_b;
    // Order by magnitude: x the larger, y the smaller.
    int ex = ba.exponent(), ey = bb.exponent();
    const limb* x = ba.bits().limbs();
    const limb* y = bb.bits().limbs();
    bool sign = ba.sign();
    const int order = ex == ey && !magnitudes_add ? compare_significands(x, y) : 0;
    if (!magnitudes_add && ex == ey && order == 0) {
        s = 0; // an exact cancellation is +0
        return;
    }
    if (ex < ey || order < 0) {
        std::swap(ex, ey);
        std::swap(x, y);
        sign = sign_b;
    }
    // Beyond 65 limbs every bit of y lies below the guard limb.
    const int d = std::min(ex - ey, 64 * (n + 1) + 1);
    const int q = d / 64, r = d % 64;
    bool sticky = aligned_sticky(y, q, r);
    // The significand goes straight to s, with g, the guard limb, below it.
    backend& out = s.backend();
    out.bits().resize(n, n);
    limb* m = out.bits().limbs();
    limb g;
    int e = ex;
    if (magnitudes_add)
        add_magnitudes(m, g, sticky, e, x, y, q, r);
    else
        subtract_magnitudes(m, g, sticky, e, x, y, q, r);
    const bool round_bit = g & top_bit;
    const bool rest = sticky || (g << 1) != 0;
    if (round_bit && (rest || (m[0] & 1)) && increment(m)) {
        m[n - 1] = top_bit;
        ++e;
    }
    out.exponent() = static_cast<backend::exponent_type>(e);
    out.sign() = sign;
}

void baseline_sum(hp_float& s, const hp_float& a, const hp_float& b, bool negate_b) { sum_of(s, a, b, negate_b); }

#if defined(__x86_64__)
[[gnu::target("avx2")]] void avx2_sum(hp_float& s, const hp_float& a, const hp_float& b, bool negate_b)
{
    sum_of(s, a, b, negate_b);
}

bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }
#else
void avx2_sum(hp_float& s, const hp_float& a, const hp_float& b, bool negate_b) { sum_of(s, a, b, negate_b); }

bool cpu_has_avx2() { return false; }
#endif

std::atomic<bool> avx2_in_use{cpu_has_avx2()};

#undef ALWAYS_INLINE

} // namespace

bool avx2_sum_available()
{
    static const bool available = cpu_has_avx2();
    return available;
}

void use_avx2_sum(bool on) { avx2_in_use.store(on && avx2_sum_available(), std::memory_order_relaxed); }

bool avx2_sum_in_use() { return avx2_in_use.load(std::memory_order_relaxed); }

void rounded_sum(hp_float& s, const hp_float& a, const hp_float& b, bool negate_b)
{
    if (avx2_in_use.load(std::memory_order_relaxed))
        avx2_sum(s, a, b, negate_b);
    else
        baseline_sum(s, a, b, negate_b);
}

} // namespace limb_sum

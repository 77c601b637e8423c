// The rounded 4096-bit product of two 4096-bit significands, from the high
// columns of the product with mulx/adcx/adox, or from the full product (GMP).
#include "limb_product.hpp"

#include <gmp.h>
#include <mpfr.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace limb_product {

namespace {

constexpr int n = limb_count;
constexpr limb top_bit = limb(1) << 63;

// The rounded significand of a product whose limbs 63 ... 127 are u[0 .. 64],
// plus one unit in its last place when round_up; returns k.
int take_significand(limb* r, const limb* u, bool round_up)
{
    const bool upper_binade = u[n] & top_bit;
    if (upper_binade)
        std::copy(u + 1, u + n + 1, r);
    else
        for (int k = 0; k < n; ++k)
            r[k] = (u[k] >> 63) | (u[k + 1] << 1);
    if (round_up) {
        int k = 0;
        while (k < n && ++r[k] == 0)
            ++k;
        // Only a significand of all ones carries out, and only in [2^8190,
        // 2^8191): the largest product, (2^4096 - 1)^2, rounds to 2^4096 - 2.
        if (k == n) {
            r[n - 1] = top_bit;
            return 1;
        }
    }
    return upper_binade ? 1 : 0;
}

// Half a unit in the last place of the rounded significand, as a bit of limb
// 63 of the product.
limb half_unit(const limb* u) { return (u[n] & top_bit) ? top_bit : top_bit >> 1; }

} // namespace

int full_rounded_product(limb* r, const limb* a, const limb* b)
{
    static_assert(sizeof(mp_limb_t) == sizeof(limb), "GMP limbs must be 64 bits");
    mp_limb_t x[n], y[n], p[2 * n];
    std::memcpy(x, a, sizeof x);
    std::memcpy(y, b, sizeof y);
    mpn_mul_n(p, x, y, n);
    limb u[n + 1];
    std::memcpy(u, p + n - 1, sizeof u);
    const limb half = half_unit(u);
    const bool round_bit = u[0] & half;
    bool rest = u[0] & (half - 1);
    for (int k = 0; k < n - 1 && !rest; ++k)
        rest = p[k] != 0;
    const bool odd = (half == top_bit) ? (u[1] & 1) : (u[0] >> 63);
    return take_significand(r, u, round_bit && (rest || odd));
}

#if defined(__x86_64__)

namespace {

bool cpu_has_bmi2_and_adx()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    return (ebx & (1u << 8)) && (ebx & (1u << 19));
}

// One product step of a row: lo:next = rdx * b[d], then t[d] += lo + pend with
// the carry of the low words in CF and that of the accumulator in OF, so the
// two additions run as independent chains.
#define LIMB_STEP(d, pend, next)                                                                  \
    "mulx " #d "(%[b]), %[lo], %[" #next "]\n\t"                                                  \
    "adcx %[" #pend "], %[lo]\n\t"                                                                \
    "adox " #d "(%[t]), %[lo]\n\t"                                                                \
    "mov %[lo], " #d "(%[t])\n\t"

// t[0 .. 4 q - 1] += x * b[0 .. 4 q - 1] with the carry written to t[4 q],
// unrolled: only lea, which leaves CF and OF alone, runs between the steps.
// The last limb cannot overflow: t + x b < 2^(64 (len + 1)) for t, b < 2^(64 len).
template <int q>
inline void add_row(limb* t, const limb* b, limb x)
{
    limb lo, h0, h1, zero;
    asm volatile("xor %k[h0], %k[h0]\n\t"
                 "xor %k[zero], %k[zero]\n\t"
                 ".rept %c[q]\n\t" LIMB_STEP(0, h0, h1) LIMB_STEP(8, h1, h0) LIMB_STEP(16, h0, h1)
                     LIMB_STEP(24, h1, h0) "lea 32(%[b]), %[b]\n\t"
                 "lea 32(%[t]), %[t]\n\t"
                 ".endr\n\t"
                 "adcx %[zero], %[h0]\n\t"
                 "adox %[zero], %[h0]\n\t"
                 "mov %[h0], (%[t])\n\t"
                 : [b] "+r"(b), [t] "+r"(t), [lo] "=&r"(lo), [h0] "=&r"(h0), [h1] "=&r"(h1), [zero] "=&r"(zero)
                 : "d"(x), [q] "i"(q)
                 : "cc", "memory");
}

// The lowest column that a row of the short product reaches, and t[0]'s.
constexpr int lowest_column = 59;

// The rows of the short product that run 4 q steps: row i runs the products
// a[i] b[j] of the columns i + j >= 62, extended down to whole groups of 4,
// so 4 q = min(64, i + 2 rounded up to a multiple of 4). Grouped by length,
// the branches repeat the same way on every call.
template <int q>
inline void add_rows(limb* t, const limb* a, const limb* b)
{
    constexpr int first = n - 4 * q;
    constexpr int top_row = q == n / 4 ? n - 1 : 4 * q - 2;
    for (int i = std::max(0, 4 * q - 5); i <= top_row; ++i)
        add_row<q>(t + (i + first - lowest_column), b + first, a[i]);
}

template <int... q>
inline void add_all_rows(limb* t, const limb* a, const limb* b, std::integer_sequence<int, q...>)
{
    (add_rows<q + 1>(t, a, b), ...);
}

#undef LIMB_STEP

} // namespace

bool short_product_available()
{
    static const bool available = cpu_has_bmi2_and_adx();
    return available;
}

int short_rounded_product(limb* r, const limb* a, const limb* b)
{
    if (!short_product_available())
        return -1;
    // t[c] is column 59 + c of the sum T of the products that the rows take:
    // all those of the columns i + j >= 62, and some below. The products left
    // out are some of those of the columns c <= 61, at most c + 1 products of
    // at most (2^64 - 1)^2 each in column c, so they sum to less than
    // 62 (2^64 - 1) 2^(64 * 62): the exact product is T + S with
    // 0 <= S < 62 units of limb 63.
    limb t[2 * n - lowest_column] = {};
    add_all_rows(t, a, b, std::make_integer_sequence<int, n / 4>());
    // The rounding boundaries (ties and representable values) are the
    // multiples of half a unit, h. T and T + S lie below the same boundary
    // when T mod h + 62 units of limb 63 < h, which the bits of limb 63
    // under h show; then the round bit of T is that of P, and P mod h is 0
    // only if T mod h is, which matters only when the round bit is set (the
    // test looks at limb 62 only, which may decline needlessly).
    const limb* u = t + (n - 1 - lowest_column);
    const limb half = half_unit(u);
    const limb below = u[0] & (half - 1);
    const bool round_bit = u[0] & half;
    if (below + 64 >= half || (round_bit && below == 0 && u[-1] == 0))
        return -1;
    return take_significand(r, u, round_bit);
}

int rounded_product(limb* r, const limb* a, const limb* b)
{
    const int k = short_rounded_product(r, a, b);
    return k >= 0 ? k : full_rounded_product(r, a, b);
}

namespace {

// The shortest of five rounds of 32 calls of f, in seconds.
template <class F>
double shortest_round(F f)
{
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < 32; ++k)
            f(k);
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (round == 0 || t < best)
            best = t;
    }
    return best;
}

// Full significands from a fixed pattern, top bit set.
void fill_significand(limb* x, limb seed)
{
    for (int k = 0; k < n; ++k) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        x[k] = seed ^ (seed >> 29);
    }
    x[n - 1] |= top_bit;
}

} // namespace

bool short_product_beats_mpfr_mul()
{
    limb a[n], b[n], r[n];
    fill_significand(a, 3);
    fill_significand(b, 5);
    mpfr_t x, y, z;
    mpfr_inits2(n * 64, x, y, z, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_ui(x, 3, MPFR_RNDN);
    mpfr_set_ui(y, 7, MPFR_RNDN);
    mpfr_ui_div(x, 1, x, MPFR_RNDN); // full significands
    mpfr_ui_div(y, 2, y, MPFR_RNDN);
    volatile limb sink = 0;
    const double short_product = shortest_round([&](int k) {
        a[0] += static_cast<limb>(k);
        rounded_product(r, a, b);
        sink = sink + r[0];
    });
    const double mpfr_product = shortest_round([&](int) { mpfr_mul(z, x, y, MPFR_RNDN); });
    mpfr_clears(x, y, z, static_cast<mpfr_ptr>(nullptr));
    return short_product < mpfr_product;
}

#else

bool short_product_available() { return false; }

bool short_product_beats_mpfr_mul() { return false; }

int short_rounded_product(limb*, const limb*, const limb*) { return -1; }

int rounded_product(limb* r, const limb* a, const limb* b) { return full_rounded_product(r, a, b); }

#endif

} // namespace limb_product

// The rounded 4096-bit product of two 4096-bit significands, from the high
// columns of the product with mulx/adcx/adox, or from the full product (GMP).
#include "limb_product.hpp"

#include <gmp.h>
#include <mpfr.h>

#include <algorithm>
#include <cstddef>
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

// The product is summed by bands of eight rows a[8I ... 8I + 7], I = 0 ... 7,
// each over b[j] in turn, as in a full product by rows of eight: a step
// multiplies b[j] by the band's eight limbs and adds the low words along the
// CF chain and the high ones along the OF chain into a window of nine
// columns held in registers, w[c mod 9] for column c. Of a band's steps, the
// first seven (six for I = 7) take only the products of columns 62 and up,
// one to seven of them, and leave the columns below at zero; each of the
// others adds the earlier bands' sum of its lowest column from memory, then
// stores the column, whose register starts the next step's top column at
// zero. The last step's window is the band's top eight columns, which no
// earlier band reached. The window never exceeds nine limbs (the earlier
// window below 2^512 plus a column and a product of 2^512 by 2^64), so no
// carry leaves it. Every product a[i] b[j] with i + j >= 62 is formed once,
// and no other.
constexpr int lowest_column = 62;

// b, then the sum's columns 62 ... 127, so that b[j] and the column of a
// band's step on b[j] are one pointer apart, by a constant per band; then a
// mark where the band's turns of nine steps end, last_turn[j] set for the
// step on b[j] that no longer belongs to them, found from the same pointer
// (the window and the operands take every register a loop bound could have).
struct band_frame {
    limb b[n];
    limb t[2 * n - lowest_column];
    limb last_turn[n + 1];
};

// Step s of a turn of nine: b[s] (from %[p]) by the band's eight limbs (from
// %[a]). The earlier bands' sum of the step's lowest column, w[s], comes in
// from memory (%[t]) first, and w[s] goes back there last and is cleared;
// that xor also clears both flags for the next step, so only step 0 clears
// them itself. The top column, w[s + 8 mod 9], is zero before: adox of it to
// itself takes the OF carry, adcx of the last high word the CF carry.
#define WHOLE_STEP_0 \
    "mov 0(%[p]), %[x]\n\t" "xor %k[lo], %k[lo]\n\t" "adox %c[t]+0(%[p]), %[w0]\n\t" \
    "mulx 0(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w0]\n\t" "adox %[hi], %[w1]\n\t" \
    "mulx 8(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w1]\n\t" "adox %[hi], %[w2]\n\t" \
    "mulx 16(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w2]\n\t" "adox %[hi], %[w3]\n\t" \
    "mulx 24(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w3]\n\t" "adox %[hi], %[w4]\n\t" \
    "mulx 32(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w4]\n\t" "adox %[hi], %[w5]\n\t" \
    "mulx 40(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w5]\n\t" "adox %[hi], %[w6]\n\t" \
    "mulx 48(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w6]\n\t" "adox %[hi], %[w7]\n\t" \
    "mulx 56(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w7]\n\t" \
    "adox %[w8], %[w8]\n\t" "adcx %[hi], %[w8]\n\t" \
    "mov %[w0], %c[t]+0(%[p])\n\t" "xor %k[w0], %k[w0]\n\t"

#define WHOLE_STEP_1 \
    "mov 8(%[p]), %[x]\n\t" "adox %c[t]+8(%[p]), %[w1]\n\t" \
    "mulx 0(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w1]\n\t" "adox %[hi], %[w2]\n\t" \
    "mulx 8(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w2]\n\t" "adox %[hi], %[w3]\n\t" \
    "mulx 16(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w3]\n\t" "adox %[hi], %[w4]\n\t" \
    "mulx 24(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w4]\n\t" "adox %[hi], %[w5]\n\t" \
    "mulx 32(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w5]\n\t" "adox %[hi], %[w6]\n\t" \
    "mulx 40(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w6]\n\t" "adox %[hi], %[w7]\n\t" \
    "mulx 48(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w7]\n\t" "adox %[hi], %[w8]\n\t" \
    "mulx 56(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w8]\n\t" \
    "adox %[w0], %[w0]\n\t" "adcx %[hi], %[w0]\n\t" \
    "mov %[w1], %c[t]+8(%[p])\n\t" "xor %k[w1], %k[w1]\n\t"

#define WHOLE_STEP_2 \
    "mov 16(%[p]), %[x]\n\t" "adox %c[t]+16(%[p]), %[w2]\n\t" \
    "mulx 0(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w2]\n\t" "adox %[hi], %[w3]\n\t" \
    "mulx 8(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w3]\n\t" "adox %[hi], %[w4]\n\t" \
    "mulx 16(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w4]\n\t" "adox %[hi], %[w5]\n\t" \
    "mulx 24(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w5]\n\t" "adox %[hi], %[w6]\n\t" \
    "mulx 32(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w6]\n\t" "adox %[hi], %[w7]\n\t" \
    "mulx 40(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w7]\n\t" "adox %[hi], %[w8]\n\t" \
    "mulx 48(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w8]\n\t" "adox %[hi], %[w0]\n\t" \
    "mulx 56(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w0]\n\t" \
    "adox %[w1], %[w1]\n\t" "adcx %[hi], %[w1]\n\t" \
    "mov %[w2], %c[t]+16(%[p])\n\t" "xor %k[w2], %k[w2]\n\t"

#define WHOLE_STEP_3 \
    "mov 24(%[p]), %[x]\n\t" "adox %c[t]+24(%[p]), %[w3]\n\t" \
    "mulx 0(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w3]\n\t" "adox %[hi], %[w4]\n\t" \
    "mulx 8(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w4]\n\t" "adox %[hi], %[w5]\n\t" \
    "mulx 16(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w5]\n\t" "adox %[hi], %[w6]\n\t" \
    "mulx 24(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w6]\n\t" "adox %[hi], %[w7]\n\t" \
    "mulx 32(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w7]\n\t" "adox %[hi], %[w8]\n\t" \
    "mulx 40(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w8]\n\t" "adox %[hi], %[w0]\n\t" \
    "mulx 48(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w0]\n\t" "adox %[hi], %[w1]\n\t" \
    "mulx 56(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w1]\n\t" \
    "adox %[w2], %[w2]\n\t" "adcx %[hi], %[w2]\n\t" \
    "mov %[w3], %c[t]+24(%[p])\n\t" "xor %k[w3], %k[w3]\n\t"

#define WHOLE_STEP_4 \
    "mov 32(%[p]), %[x]\n\t" "adox %c[t]+32(%[p]), %[w4]\n\t" \
    "mulx 0(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w4]\n\t" "adox %[hi], %[w5]\n\t" \
    "mulx 8(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w5]\n\t" "adox %[hi], %[w6]\n\t" \
    "mulx 16(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w6]\n\t" "adox %[hi], %[w7]\n\t" \
    "mulx 24(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w7]\n\t" "adox %[hi], %[w8]\n\t" \
    "mulx 32(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w8]\n\t" "adox %[hi], %[w0]\n\t" \
    "mulx 40(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w0]\n\t" "adox %[hi], %[w1]\n\t" \
    "mulx 48(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w1]\n\t" "adox %[hi], %[w2]\n\t" \
    "mulx 56(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w2]\n\t" \
    "adox %[w3], %[w3]\n\t" "adcx %[hi], %[w3]\n\t" \
    "mov %[w4], %c[t]+32(%[p])\n\t" "xor %k[w4], %k[w4]\n\t"

#define WHOLE_STEP_5 \
    "mov 40(%[p]), %[x]\n\t" "adox %c[t]+40(%[p]), %[w5]\n\t" \
    "mulx 0(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w5]\n\t" "adox %[hi], %[w6]\n\t" \
    "mulx 8(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w6]\n\t" "adox %[hi], %[w7]\n\t" \
    "mulx 16(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w7]\n\t" "adox %[hi], %[w8]\n\t" \
    "mulx 24(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w8]\n\t" "adox %[hi], %[w0]\n\t" \
    "mulx 32(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w0]\n\t" "adox %[hi], %[w1]\n\t" \
    "mulx 40(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w1]\n\t" "adox %[hi], %[w2]\n\t" \
    "mulx 48(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w2]\n\t" "adox %[hi], %[w3]\n\t" \
    "mulx 56(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w3]\n\t" \
    "adox %[w4], %[w4]\n\t" "adcx %[hi], %[w4]\n\t" \
    "mov %[w5], %c[t]+40(%[p])\n\t" "xor %k[w5], %k[w5]\n\t"

#define WHOLE_STEP_6 \
    "mov 48(%[p]), %[x]\n\t" "adox %c[t]+48(%[p]), %[w6]\n\t" \
    "mulx 0(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w6]\n\t" "adox %[hi], %[w7]\n\t" \
    "mulx 8(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w7]\n\t" "adox %[hi], %[w8]\n\t" \
    "mulx 16(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w8]\n\t" "adox %[hi], %[w0]\n\t" \
    "mulx 24(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w0]\n\t" "adox %[hi], %[w1]\n\t" \
    "mulx 32(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w1]\n\t" "adox %[hi], %[w2]\n\t" \
    "mulx 40(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w2]\n\t" "adox %[hi], %[w3]\n\t" \
    "mulx 48(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w3]\n\t" "adox %[hi], %[w4]\n\t" \
    "mulx 56(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w4]\n\t" \
    "adox %[w5], %[w5]\n\t" "adcx %[hi], %[w5]\n\t" \
    "mov %[w6], %c[t]+48(%[p])\n\t" "xor %k[w6], %k[w6]\n\t"

#define WHOLE_STEP_7 \
    "mov 56(%[p]), %[x]\n\t" "adox %c[t]+56(%[p]), %[w7]\n\t" \
    "mulx 0(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w7]\n\t" "adox %[hi], %[w8]\n\t" \
    "mulx 8(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w8]\n\t" "adox %[hi], %[w0]\n\t" \
    "mulx 16(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w0]\n\t" "adox %[hi], %[w1]\n\t" \
    "mulx 24(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w1]\n\t" "adox %[hi], %[w2]\n\t" \
    "mulx 32(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w2]\n\t" "adox %[hi], %[w3]\n\t" \
    "mulx 40(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w3]\n\t" "adox %[hi], %[w4]\n\t" \
    "mulx 48(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w4]\n\t" "adox %[hi], %[w5]\n\t" \
    "mulx 56(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w5]\n\t" \
    "adox %[w6], %[w6]\n\t" "adcx %[hi], %[w6]\n\t" \
    "mov %[w7], %c[t]+56(%[p])\n\t" "xor %k[w7], %k[w7]\n\t"

#define WHOLE_STEP_8 \
    "mov 64(%[p]), %[x]\n\t" "adox %c[t]+64(%[p]), %[w8]\n\t" \
    "mulx 0(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w8]\n\t" "adox %[hi], %[w0]\n\t" \
    "mulx 8(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w0]\n\t" "adox %[hi], %[w1]\n\t" \
    "mulx 16(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w1]\n\t" "adox %[hi], %[w2]\n\t" \
    "mulx 24(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w2]\n\t" "adox %[hi], %[w3]\n\t" \
    "mulx 32(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w3]\n\t" "adox %[hi], %[w4]\n\t" \
    "mulx 40(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w4]\n\t" "adox %[hi], %[w5]\n\t" \
    "mulx 48(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w5]\n\t" "adox %[hi], %[w6]\n\t" \
    "mulx 56(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w6]\n\t" \
    "adox %[w7], %[w7]\n\t" "adcx %[hi], %[w7]\n\t" \
    "mov %[w8], %c[t]+64(%[p])\n\t" "xor %k[w8], %k[w8]\n\t"

// Short step s = 0 ... 6 of a band: b[s - 7] by the band's limbs 7 - s ... 7,
// the products of columns 62 ... 63 + s, into w[0 ... s + 1].
#define SHORT_STEP_0 \
    "mov -56(%[p]), %[x]\n\t" "xor %k[lo], %k[lo]\n\t" \
    "mulx 56(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w0]\n\t" \
    "adox %[w1], %[w1]\n\t" "adcx %[hi], %[w1]\n\t"

#define SHORT_STEP_1 \
    "mov -48(%[p]), %[x]\n\t" "xor %k[lo], %k[lo]\n\t" \
    "mulx 48(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w0]\n\t" "adox %[hi], %[w1]\n\t" \
    "mulx 56(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w1]\n\t" \
    "adox %[w2], %[w2]\n\t" "adcx %[hi], %[w2]\n\t"

#define SHORT_STEP_2 \
    "mov -40(%[p]), %[x]\n\t" "xor %k[lo], %k[lo]\n\t" \
    "mulx 40(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w0]\n\t" "adox %[hi], %[w1]\n\t" \
    "mulx 48(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w1]\n\t" "adox %[hi], %[w2]\n\t" \
    "mulx 56(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w2]\n\t" \
    "adox %[w3], %[w3]\n\t" "adcx %[hi], %[w3]\n\t"

#define SHORT_STEP_3 \
    "mov -32(%[p]), %[x]\n\t" "xor %k[lo], %k[lo]\n\t" \
    "mulx 32(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w0]\n\t" "adox %[hi], %[w1]\n\t" \
    "mulx 40(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w1]\n\t" "adox %[hi], %[w2]\n\t" \
    "mulx 48(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w2]\n\t" "adox %[hi], %[w3]\n\t" \
    "mulx 56(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w3]\n\t" \
    "adox %[w4], %[w4]\n\t" "adcx %[hi], %[w4]\n\t"

#define SHORT_STEP_4 \
    "mov -24(%[p]), %[x]\n\t" "xor %k[lo], %k[lo]\n\t" \
    "mulx 24(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w0]\n\t" "adox %[hi], %[w1]\n\t" \
    "mulx 32(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w1]\n\t" "adox %[hi], %[w2]\n\t" \
    "mulx 40(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w2]\n\t" "adox %[hi], %[w3]\n\t" \
    "mulx 48(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w3]\n\t" "adox %[hi], %[w4]\n\t" \
    "mulx 56(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w4]\n\t" \
    "adox %[w5], %[w5]\n\t" "adcx %[hi], %[w5]\n\t"

#define SHORT_STEP_5 \
    "mov -16(%[p]), %[x]\n\t" "xor %k[lo], %k[lo]\n\t" \
    "mulx 16(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w0]\n\t" "adox %[hi], %[w1]\n\t" \
    "mulx 24(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w1]\n\t" "adox %[hi], %[w2]\n\t" \
    "mulx 32(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w2]\n\t" "adox %[hi], %[w3]\n\t" \
    "mulx 40(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w3]\n\t" "adox %[hi], %[w4]\n\t" \
    "mulx 48(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w4]\n\t" "adox %[hi], %[w5]\n\t" \
    "mulx 56(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w5]\n\t" \
    "adox %[w6], %[w6]\n\t" "adcx %[hi], %[w6]\n\t"

#define SHORT_STEP_6 \
    "mov -8(%[p]), %[x]\n\t" "xor %k[lo], %k[lo]\n\t" \
    "mulx 8(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w0]\n\t" "adox %[hi], %[w1]\n\t" \
    "mulx 16(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w1]\n\t" "adox %[hi], %[w2]\n\t" \
    "mulx 24(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w2]\n\t" "adox %[hi], %[w3]\n\t" \
    "mulx 32(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w3]\n\t" "adox %[hi], %[w4]\n\t" \
    "mulx 40(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w4]\n\t" "adox %[hi], %[w5]\n\t" \
    "mulx 48(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w5]\n\t" "adox %[hi], %[w6]\n\t" \
    "mulx 56(%[a]), %[lo], %[hi]\n\t" "adcx %[lo], %[w6]\n\t" \
    "adox %[w7], %[w7]\n\t" "adcx %[hi], %[w7]\n\t"


// The band's top eight columns, w[r] ... w[r + 7 mod 9], into memory at
// %[tail].
#define TAIL_0 \
    "mov %[w0], %c[tail]+0(%[p])\n\t" \
    "mov %[w1], %c[tail]+8(%[p])\n\t" \
    "mov %[w2], %c[tail]+16(%[p])\n\t" \
    "mov %[w3], %c[tail]+24(%[p])\n\t" \
    "mov %[w4], %c[tail]+32(%[p])\n\t" \
    "mov %[w5], %c[tail]+40(%[p])\n\t" \
    "mov %[w6], %c[tail]+48(%[p])\n\t" \
    "mov %[w7], %c[tail]+56(%[p])\n\t"

#define TAIL_1 \
    "mov %[w1], %c[tail]+0(%[p])\n\t" \
    "mov %[w2], %c[tail]+8(%[p])\n\t" \
    "mov %[w3], %c[tail]+16(%[p])\n\t" \
    "mov %[w4], %c[tail]+24(%[p])\n\t" \
    "mov %[w5], %c[tail]+32(%[p])\n\t" \
    "mov %[w6], %c[tail]+40(%[p])\n\t" \
    "mov %[w7], %c[tail]+48(%[p])\n\t" \
    "mov %[w8], %c[tail]+56(%[p])\n\t"

#define TAIL_2 \
    "mov %[w2], %c[tail]+0(%[p])\n\t" \
    "mov %[w3], %c[tail]+8(%[p])\n\t" \
    "mov %[w4], %c[tail]+16(%[p])\n\t" \
    "mov %[w5], %c[tail]+24(%[p])\n\t" \
    "mov %[w6], %c[tail]+32(%[p])\n\t" \
    "mov %[w7], %c[tail]+40(%[p])\n\t" \
    "mov %[w8], %c[tail]+48(%[p])\n\t" \
    "mov %[w0], %c[tail]+56(%[p])\n\t"

#define TAIL_3 \
    "mov %[w3], %c[tail]+0(%[p])\n\t" \
    "mov %[w4], %c[tail]+8(%[p])\n\t" \
    "mov %[w5], %c[tail]+16(%[p])\n\t" \
    "mov %[w6], %c[tail]+24(%[p])\n\t" \
    "mov %[w7], %c[tail]+32(%[p])\n\t" \
    "mov %[w8], %c[tail]+40(%[p])\n\t" \
    "mov %[w0], %c[tail]+48(%[p])\n\t" \
    "mov %[w1], %c[tail]+56(%[p])\n\t"

#define TAIL_4 \
    "mov %[w4], %c[tail]+0(%[p])\n\t" \
    "mov %[w5], %c[tail]+8(%[p])\n\t" \
    "mov %[w6], %c[tail]+16(%[p])\n\t" \
    "mov %[w7], %c[tail]+24(%[p])\n\t" \
    "mov %[w8], %c[tail]+32(%[p])\n\t" \
    "mov %[w0], %c[tail]+40(%[p])\n\t" \
    "mov %[w1], %c[tail]+48(%[p])\n\t" \
    "mov %[w2], %c[tail]+56(%[p])\n\t"

#define TAIL_5 \
    "mov %[w5], %c[tail]+0(%[p])\n\t" \
    "mov %[w6], %c[tail]+8(%[p])\n\t" \
    "mov %[w7], %c[tail]+16(%[p])\n\t" \
    "mov %[w8], %c[tail]+24(%[p])\n\t" \
    "mov %[w0], %c[tail]+32(%[p])\n\t" \
    "mov %[w1], %c[tail]+40(%[p])\n\t" \
    "mov %[w2], %c[tail]+48(%[p])\n\t" \
    "mov %[w3], %c[tail]+56(%[p])\n\t"

#define TAIL_6 \
    "mov %[w6], %c[tail]+0(%[p])\n\t" \
    "mov %[w7], %c[tail]+8(%[p])\n\t" \
    "mov %[w8], %c[tail]+16(%[p])\n\t" \
    "mov %[w0], %c[tail]+24(%[p])\n\t" \
    "mov %[w1], %c[tail]+32(%[p])\n\t" \
    "mov %[w2], %c[tail]+40(%[p])\n\t" \
    "mov %[w3], %c[tail]+48(%[p])\n\t" \
    "mov %[w4], %c[tail]+56(%[p])\n\t"

#define TAIL_7 \
    "mov %[w7], %c[tail]+0(%[p])\n\t" \
    "mov %[w8], %c[tail]+8(%[p])\n\t" \
    "mov %[w0], %c[tail]+16(%[p])\n\t" \
    "mov %[w1], %c[tail]+24(%[p])\n\t" \
    "mov %[w2], %c[tail]+32(%[p])\n\t" \
    "mov %[w3], %c[tail]+40(%[p])\n\t" \
    "mov %[w4], %c[tail]+48(%[p])\n\t" \
    "mov %[w5], %c[tail]+56(%[p])\n\t"

#define TAIL_8 \
    "mov %[w8], %c[tail]+0(%[p])\n\t" \
    "mov %[w0], %c[tail]+8(%[p])\n\t" \
    "mov %[w1], %c[tail]+16(%[p])\n\t" \
    "mov %[w2], %c[tail]+24(%[p])\n\t" \
    "mov %[w3], %c[tail]+32(%[p])\n\t" \
    "mov %[w4], %c[tail]+40(%[p])\n\t" \
    "mov %[w5], %c[tail]+48(%[p])\n\t" \
    "mov %[w6], %c[tail]+56(%[p])\n\t"

#define WHOLE_STEPS_1 WHOLE_STEP_0
#define WHOLE_STEPS_2 WHOLE_STEPS_1 WHOLE_STEP_1
#define WHOLE_STEPS_3 WHOLE_STEPS_2 WHOLE_STEP_2
#define WHOLE_STEPS_4 WHOLE_STEPS_3 WHOLE_STEP_3
#define WHOLE_STEPS_5 WHOLE_STEPS_4 WHOLE_STEP_4
#define WHOLE_STEPS_6 WHOLE_STEPS_5 WHOLE_STEP_5
#define WHOLE_STEPS_7 WHOLE_STEPS_6 WHOLE_STEP_6
#define WHOLE_STEPS_8 WHOLE_STEPS_7 WHOLE_STEP_7
#define WHOLE_STEPS_9 WHOLE_STEPS_8 WHOLE_STEP_8

// w[m] is the window's register for the columns 62 + m + 9 k.
#define WINDOW_OPERANDS                                                                            \
    [w0] "+r"(w[0]), [w1] "+r"(w[1]), [w2] "+r"(w[2]), [w3] "+r"(w[3]), [w4] "+r"(w[4]),            \
        [w5] "+r"(w[5]), [w6] "+r"(w[6]), [w7] "+r"(w[7]), [w8] "+r"(w[8]), [lo] "=&r"(lo),         \
        [hi] "=&r"(hi), [x] "=&d"(x)

#define SHORT_STEPS_0_TO_6 SHORT_STEP_0 SHORT_STEPS_1_TO_6
#define SHORT_STEPS_1_TO_6 SHORT_STEP_1 SHORT_STEP_2 SHORT_STEP_3 SHORT_STEP_4 SHORT_STEP_5 SHORT_STEP_6

// Turns of nine steps up to the mark; after each the window is where it
// started.
#define TURNS                                                                                      \
    "1:\n\t" WHOLE_STEPS_9 "lea 72(%[p]), %[p]\n\t"                                                \
    "cmpq $0, %c[mark](%[p])\n\t"                                                                  \
    "je 1b\n\t"

#define BAND(text)                                                                                 \
    asm volatile(text                                                                              \
                 : WINDOW_OPERANDS, [p] "+r"(p)                                                    \
                 : [a] "r"(a), [t] "i"(t_offset), [tail] "i"(tail_offset), [mark] "i"(mark_offset)  \
                 : "cc", "memory")

// f.t[0 ... 8I + 9] += band I's products, for the columns up to 8I + 63 (one
// asm statement, so that the window stays in its registers).
template <int I>
inline void add_band(band_frame& f, const limb* a_all)
{
    constexpr int whole_steps = 8 * I + 2; // columns 62 ... 8I + 63
    constexpr int turns = whole_steps / 9;
    constexpr int rest = whole_steps % 9;
    // From b[j] to the column 8I + j, in bytes.
    constexpr int t_offset = static_cast<int>(sizeof(limb)) * (n + 8 * I - lowest_column);
    static_assert(offsetof(band_frame, t) == sizeof(limb) * n);
    // From the last turn's end to the column 8I + 64, in bytes.
    constexpr int tail_offset = static_cast<int>(sizeof(limb)) * (16 * I + 4 - 9 * turns);
    const limb* a = a_all + 8 * I;
    const limb* p = f.b + (lowest_column - 8 * I);
    // From b[j] to last_turn[j], in bytes.
    constexpr int mark_offset = static_cast<int>(offsetof(band_frame, last_turn));
    limb& mark = f.last_turn[lowest_column - 8 * I + 9 * turns];
    mark = 1;
    limb w[9] = {};
    limb lo, hi, x;
    if constexpr (I == 0) {
        static_assert(turns == 0 && rest == 2);
        BAND(SHORT_STEPS_0_TO_6 WHOLE_STEPS_2 TAIL_2);
    } else if constexpr (I == 1) {
        static_assert(rest == 1);
        BAND(SHORT_STEPS_0_TO_6 TURNS WHOLE_STEPS_1 TAIL_1);
    } else if constexpr (I == 2) {
        static_assert(rest == 0);
        BAND(SHORT_STEPS_0_TO_6 TURNS TAIL_0);
    } else if constexpr (I == 3) {
        static_assert(rest == 8);
        BAND(SHORT_STEPS_0_TO_6 TURNS WHOLE_STEPS_8 TAIL_8);
    } else if constexpr (I == 4) {
        static_assert(rest == 7);
        BAND(SHORT_STEPS_0_TO_6 TURNS WHOLE_STEPS_7 TAIL_7);
    } else if constexpr (I == 5) {
        static_assert(rest == 6);
        BAND(SHORT_STEPS_0_TO_6 TURNS WHOLE_STEPS_6 TAIL_6);
    } else if constexpr (I == 6) {
        static_assert(rest == 5);
        BAND(SHORT_STEPS_0_TO_6 TURNS WHOLE_STEPS_5 TAIL_5);
    } else {
        static_assert(I == 7 && rest == 4);
        BAND(SHORT_STEPS_1_TO_6 TURNS WHOLE_STEPS_4 TAIL_4); // the first short step would take b[-1]
    }
    mark = 0;
}

#undef BAND
#undef TURNS
#undef SHORT_STEPS_0_TO_6
#undef SHORT_STEPS_1_TO_6
#undef TAIL_0
#undef TAIL_1
#undef TAIL_2
#undef TAIL_3
#undef TAIL_4
#undef TAIL_5
#undef TAIL_6
#undef TAIL_7
#undef TAIL_8
#undef WINDOW_OPERANDS
#undef WHOLE_STEPS_1
#undef WHOLE_STEPS_2
#undef WHOLE_STEPS_3
#undef WHOLE_STEPS_4
#undef WHOLE_STEPS_5
#undef WHOLE_STEPS_6
#undef WHOLE_STEPS_7
#undef WHOLE_STEPS_8
#undef WHOLE_STEPS_9
#undef WHOLE_STEP_0
#undef WHOLE_STEP_1
#undef WHOLE_STEP_2
#undef WHOLE_STEP_3
#undef WHOLE_STEP_4
#undef WHOLE_STEP_5
#undef WHOLE_STEP_6
#undef WHOLE_STEP_7
#undef WHOLE_STEP_8
#undef SHORT_STEP_0
#undef SHORT_STEP_1
#undef SHORT_STEP_2
#undef SHORT_STEP_3
#undef SHORT_STEP_4
#undef SHORT_STEP_5
#undef SHORT_STEP_6

// f.t[c] = column 62 + c of the sum T of every product a[i] b[j] with
// i + j >= 62, carries included, for c = 0 ... 65.
inline void sum_high_columns(band_frame& f, const limb* a, const limb* b)
{
    std::copy(b, b + n, f.b);
    f.t[0] = f.t[1] = 0; // the first band adds them
    std::fill(f.last_turn, f.last_turn + n + 1, 0);
    add_band<0>(f, a);
    add_band<1>(f, a);
    add_band<2>(f, a);
    add_band<3>(f, a);
    add_band<4>(f, a);
    add_band<5>(f, a);
    add_band<6>(f, a);
    add_band<7>(f, a);
}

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
    // t[c] is column 62 + c of the sum T of the products of the columns
    // i + j >= 62. Those left out, at most c + 1 products of at most
    // (2^64 - 1)^2 each in column c <= 61, sum to less than
    // 62 (2^64 - 1) 2^(64 * 62): the exact product is T + S with
    // 0 <= S < 62 units of limb 63.
    band_frame f;
    sum_high_columns(f, a, b);
    const limb* t = f.t;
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
    // Rounds of 32 calls each.
    const double short_product = shortest_of_five_rounds([&] {
        for (int k = 0; k < 32; ++k) {
            a[0] += static_cast<limb>(k);
            rounded_product(r, a, b);
            sink = sink + r[0];
        }
    });
    const double mpfr_product = shortest_of_five_rounds([&] {
        for (int k = 0; k < 32; ++k)
            mpfr_mul(z, x, y, MPFR_RNDN);
    });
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

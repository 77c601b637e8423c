// The rounded 4096-bit product of two 4096-bit significands, from the high
// columns of the product with mulx/adcx/adox, or from the full product (GMP).
#include "limb_product.hpp"

#include <gmp.h>
#include <mpfr.h>

#include <algorithm>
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

// The product is summed by blocks of six columns, c0 ... c0 + 5, with the
// columns in registers: each row i adds a[i] b[j] for c0 <= i + j <= c0 + 5
// and j <= 63, the low words along the CF chain into acc[0 .. 5], the high
// ones along the OF chain into acc[1 .. 6]; acc[6] and acc[7] take the
// carries and go on as the next block's acc[0] and acc[1]. Nothing is stored
// until the block ends. A block's first five rows reach past b[63] and are
// shorter (one to five products), the first block's last row has five; they
// have code of their own, so no product is formed that does not count.
constexpr int block = 6;
constexpr int lowest_column = 62;

#define COLUMN_STEP(d, low, high)                                                                 \
    "mulx " #d "(%[b]), %[lo], %[hi]\n\t"                                                          \
    "adcx %[lo], %[" #low "]\n\t"                                                                 \
    "adox %[hi], %[" #high "]\n\t"

// A row's chains end in c_low (CF) and c_high (OF); their carries go into
// c_high and c_top. c_top is at most a few units before, so nothing is lost.
#define ROW_END(high, top)                                                                         \
    "mov $0, %k[lo]\n\t"                                                                          \
    "adcx %[lo], %[" #high "]\n\t"                                                                \
    "adox %[lo], %[" #top "]\n\t"                                                                 \
    "adcx %[lo], %[" #top "]\n\t"

#define ROW_START(d)                                                                               \
    "mov " #d "(%[a]), %[x]\n\t"                                                                   \
    "xor %k[lo], %k[lo]\n\t"

#define BLOCK_OPERANDS                                                                             \
    [c0] "+r"(acc[0]), [c1] "+r"(acc[1]), [c2] "+r"(acc[2]), [c3] "+r"(acc[3]), [c4] "+r"(acc[4]),  \
        [c5] "+r"(acc[5]), [c6] "+r"(acc[6]), [c7] "+r"(acc[7]), [lo] "=&r"(lo), [hi] "=&r"(hi),     \
        [x] "=&d"(x)

// Row a[0] by b[db / 8 ... db / 8 + 5] (a and b in bytes from %[a], %[b]).
#define WHOLE_ROW(da, db)                                                                          \
    ROW_START(da) COLUMN_STEP(db, c0, c1) COLUMN_STEP(db + 8, c1, c2) COLUMN_STEP(db + 16, c2, c3)  \
        COLUMN_STEP(db + 24, c3, c4) COLUMN_STEP(db + 32, c4, c5) COLUMN_STEP(db + 40, c5, c6)      \
            ROW_END(c6, c7)

// acc += the products of rows a[0], a[1], ... up to a_end with b[0 ... 5],
// b[-1 ... 4], ...: b steps down as a steps up, two rows a turn. The lea,
// mov and the loop's cmp come after the two chains end; mov leaves the flags
// alone.
inline void add_block_rows(limb (&acc)[8], const limb* a, const limb* a_end, const limb* b)
{
    limb lo, hi, x;
    if ((a_end - a) % 2 != 0) {
        asm volatile(WHOLE_ROW(0, 0) : BLOCK_OPERANDS : [a] "r"(a), [b] "r"(b) : "cc", "memory");
        ++a;
        --b;
    }
    if (a == a_end)
        return;
    asm volatile("1:\n\t" WHOLE_ROW(0, 0) WHOLE_ROW(8, -8)
                 "lea 16(%[a]), %[a]\n\t"
                 "lea -16(%[b]), %[b]\n\t"
                 "cmp %[end], %[a]\n\t"
                 "jne 1b\n\t"
                 : BLOCK_OPERANDS, [a] "+r"(a), [b] "+r"(b)
                 : [end] "m"(a_end)
                 : "cc", "memory");
}

// The rows 1 ... 4 of a block's first five, a[1 ... 4] b[63 - r ... 63]
// (top points at b[63]); the rows are laid out from a[-1].
#define SHORT_ROWS_1_TO_4(a1)                                                                     \
    ROW_START(a1) COLUMN_STEP(-8, c0, c1) COLUMN_STEP(0, c1, c2) ROW_END(c2, c3)                    \
    ROW_START(a1 + 8) COLUMN_STEP(-16, c0, c1) COLUMN_STEP(-8, c1, c2) COLUMN_STEP(0, c2, c3)       \
        ROW_END(c3, c4) ROW_START(a1 + 16) COLUMN_STEP(-24, c0, c1) COLUMN_STEP(-16, c1, c2)        \
            COLUMN_STEP(-8, c2, c3) COLUMN_STEP(0, c3, c4) ROW_END(c4, c5) ROW_START(a1 + 24)       \
                COLUMN_STEP(-32, c0, c1) COLUMN_STEP(-24, c1, c2) COLUMN_STEP(-16, c2, c3)          \
                    COLUMN_STEP(-8, c3, c4) COLUMN_STEP(0, c4, c5) ROW_END(c5, c6)

// acc += the block's first five rows, a[r] b[63 - r ... 63] for r = 0 ... 4.
inline void add_first_rows(limb (&acc)[8], const limb* a, const limb* top)
{
    limb lo, hi, x;
    asm volatile(ROW_START(0) COLUMN_STEP(0, c0, c1) ROW_END(c1, c2) SHORT_ROWS_1_TO_4(8)
                 : BLOCK_OPERANDS
                 : [a] "r"(a), [b] "r"(top)
                 : "cc", "memory");
}

// The same for the block of columns 62 ... 67, whose first row is a[0]
// b[62 ... 63], like the second of the others.
inline void add_first_rows_of_lowest_block(limb (&acc)[8], const limb* a, const limb* top)
{
    limb lo, hi, x;
    asm volatile(SHORT_ROWS_1_TO_4(0) : BLOCK_OPERANDS : [a] "r"(a), [b] "r"(top) : "cc", "memory");
}

// acc += a[63] b[0 ... 4] into columns 63 ... 67, the last row of the block
// of columns 62 ... 67.
inline void add_last_row_of_lowest_block(limb (&acc)[8], const limb* a63, const limb* b)
{
    limb lo, hi, x;
    asm volatile(ROW_START(0) COLUMN_STEP(0, c1, c2) COLUMN_STEP(8, c2, c3) COLUMN_STEP(16, c3, c4)
                     COLUMN_STEP(24, c4, c5) COLUMN_STEP(32, c5, c6) ROW_END(c6, c7)
                 : BLOCK_OPERANDS
                 : [a] "r"(a63), [b] "r"(b)
                 : "cc", "memory");
}

#undef SHORT_ROWS_1_TO_4
#undef WHOLE_ROW
#undef BLOCK_OPERANDS
#undef ROW_START
#undef ROW_END
#undef COLUMN_STEP

// t[c] = column 62 + c of the sum T of every product a[i] b[j] with
// i + j >= 62, carries included, for c = 0 ... 65.
inline void sum_high_columns(limb* t, const limb* a, const limb* b)
{
    limb acc[8] = {};
    // Columns 62 ... 67: rows 0 ... 3 short, 4 ... 62 whole, 63 short.
    add_first_rows_of_lowest_block(acc, a, b + n - 1);
    add_block_rows(acc, a + 4, a + n - 1, b + lowest_column - 4);
    add_last_row_of_lowest_block(acc, a + n - 1, b);
    for (int c0 = lowest_column;; c0 += block) {
        std::copy(acc, acc + block, t + (c0 - lowest_column));
        if (c0 + block >= 2 * n)
            break;
        acc[0] = acc[6];
        acc[1] = acc[7];
        std::fill(acc + 2, acc + 8, 0);
        // Columns c0 + 6 ... c0 + 11 from rows c0 - 57 ... 63: five short,
        // then the whole ones, if any.
        const int first = c0 + block - (n - 1);
        add_first_rows(acc, a + first, b + n - 1);
        if (first + 5 < n)
            add_block_rows(acc, a + first + 5, a + n, b + n - block);
    }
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
    limb t[2 * n - lowest_column];
    sum_high_columns(t, a, b);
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

// digit_row_products -- a row of numbers x_l = M_l 2^(e_l - 64 k_l), M_l
// its k_l limbs, becomes one integer per number on the row's common last
// bit, base = min(e_l - 64 k_l): M_l 2^(e_l - 64 k_l - base), in as many
// 52-bit digits as the row's widest number needs, numbers l = 8 b ... 8 b + 7
// in the lanes of batch b. The dot product of two rows is then a sum of
// integer products, exact in digit_dot's signed columns, times
// 2^(base_x + base_y): where both rows together span no more than
// exact_dot_exact_width, exact_dot keeps every bit too, so the one rounding
// of the same exact sum gives the same bits.
#include "digit_rows.hpp"
#include "exact_dot.hpp"
#include "linalg.hpp"
#include "numbers/digit_dot.hpp"

#include <gmp.h>

#include <algorithm>
#include <vector>

namespace decomposition_detail {

namespace {

using digit_dot::digit_bits;
using digit_dot::digit_mask;
using digit_dot::lanes;
using digit_dot::padding;

// The converted rows held at once, for each of the two operands.
constexpr std::uint64_t panel_bytes = std::uint64_t(64) << 20;

long limbs_of(mpfr_srcptr x) { return (mpfr_get_prec(x) + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS; }

// Where a row's numbers lie: every |x_l| < 2^top, every limb's last bit at
// or above 2^base.
struct row_extent {
    bool finite = true, zero = true;
    long base = 0, top = 0;
    long width() const { return zero ? 0 : top - base; }
};

row_extent extent_of(mpfr_srcptr x, std::uint64_t n)
{
    row_extent r;
    for (std::uint64_t l = 0; l < n; ++l) {
        if (!mpfr_number_p(x + l)) {
            r.finite = false;
            return r;
        }
        if (mpfr_zero_p(x + l))
            continue;
        const long e = mpfr_get_exp(x + l), low = e - GMP_NUMB_BITS * limbs_of(x + l);
        r.base = r.zero ? low : std::min(r.base, low);
        r.top = r.zero ? e : std::max(r.top, e);
        r.zero = false;
    }
    return r;
}

int digits_for(long width) { return static_cast<int>((width + digit_bits - 1) / digit_bits); }

// One row in digits: batch b's digit i of lane l at
// digits[((b * stride) + padding + i) * lanes + l], stride = k + 2 padding,
// zero rows around each batch's digits.
struct digit_row {
    std::vector<std::uint64_t> digits;
    std::vector<std::uint8_t> negative;
    long base = 0;
    int k = 0;
    bool zero = true;

    int stride() const { return k + 2 * padding; }
    const std::uint64_t (*batch(std::uint64_t b) const)[lanes]
    {
        return reinterpret_cast<const std::uint64_t(*)[lanes]>(digits.data() + b * stride() * lanes);
    }
};

// Bits p ... p + 51 of the k limbs m, zero outside them; p > -52.
std::uint64_t bits_at(const mp_limb_t* m, long k, long p)
{
    if (p < 0)
        return (m[0] << -p) & digit_mask;
    const long q = p / GMP_NUMB_BITS, o = p % GMP_NUMB_BITS;
    if (q >= k)
        return 0;
    std::uint64_t v = m[q] >> o;
    if (o > GMP_NUMB_BITS - digit_bits && q + 1 < k)
        v |= m[q + 1] << (GMP_NUMB_BITS - o);
    return v & digit_mask;
}

void convert_row(digit_row& r, mpfr_srcptr x, std::uint64_t n, const row_extent& extent, int k)
{
    const std::uint64_t batches = (n + lanes - 1) / lanes;
    r.zero = extent.zero;
    r.base = extent.base;
    r.k = k;
    r.digits.assign(batches * r.stride() * lanes, 0);
    r.negative.assign(batches, 0);
    if (r.zero)
        return;
    for (std::uint64_t l = 0; l < n; ++l) {
        if (mpfr_zero_p(x + l))
            continue;
        const long kl = limbs_of(x + l);
        // M_l's bit 0 lies `shift` bits above the row's last bit.
        const long shift = mpfr_get_exp(x + l) - GMP_NUMB_BITS * kl - extent.base;
        const std::uint64_t b = l / lanes;
        const int lane = static_cast<int>(l % lanes);
        std::uint64_t* d = r.digits.data() + (b * r.stride() + padding) * lanes + lane;
        const int first = static_cast<int>(shift / digit_bits);
        const int last = std::min<int>(k - 1, static_cast<int>((shift + GMP_NUMB_BITS * kl - 1) / digit_bits));
        for (int i = first; i <= last; ++i)
            d[i * lanes] = bits_at(x[l]._mpfr_d, kl, static_cast<long>(digit_bits) * i - shift);
        if (mpfr_signbit(x + l))
            r.negative[b] |= static_cast<std::uint8_t>(1u << lane);
    }
}

// a[...] |= v 2^p, a's bits at p and above zero, two limbs there.
void place_at(mp_limb_t* a, long p, std::uint64_t v)
{
    const long q = p / GMP_NUMB_BITS, o = p % GMP_NUMB_BITS;
    a[q] |= v << o;
    if (o != 0)
        a[q + 1] |= v >> (GMP_NUMB_BITS - o);
}

// r = x . y, exact, rounded once; columns and limbs a thread's scratch.
void digit_dot_of(mpfr_ptr r, const digit_row& a, const digit_row& b, std::uint64_t batches,
                  std::vector<std::int64_t>& columns, std::vector<mp_limb_t>& limbs)
{
    // The shorter row runs along the kernel's inner loop: a block of eight
    // columns costs sixteen multiply-adds per digit of x that reaches it.
    const digit_row& x = a.k <= b.k ? a : b;
    const digit_row& y = a.k <= b.k ? b : a;
    if (x.zero || y.zero) {
        mpfr_set_zero(r, 1);
        return;
    }
    const int count = digit_dot::column_count(x.k, y.k);
    columns.assign(static_cast<std::size_t>(count) * lanes, 0);
    auto* c = reinterpret_cast<std::int64_t(*)[lanes]>(columns.data());
    // A batch adds less than 2 min(kx, ky + 1) 2^52 to a column that holds
    // less than 2^53 after normalising: room for this many below 2^63.
    const int between = std::max(1, 511 / std::min(x.k, y.k + 1));
    int since = 0;
    for (std::uint64_t b = 0; b < batches; ++b) {
        digit_dot::accumulate_products(c, x.batch(b) + padding, x.k, y.batch(b), y.k,
                                       static_cast<std::uint8_t>(x.negative[b] ^ y.negative[b]));
        if (++since == between) {
            digit_dot::normalise_columns(c, count);
            since = 0;
        }
    }
    digit_dot::normalise_columns(c, count);
    // The lanes added (each below 2^53 + 2^11), then unsigned digits D and
    // the signed carry past the last one: the sum is D + carry 2^bits.
    const long bits = static_cast<long>(digit_bits) * count;
    const auto size = static_cast<mp_size_t>(bits / GMP_NUMB_BITS + 2);
    limbs.assign(2 * size, 0);
    mp_limb_t *d = limbs.data(), *high = d + size;
    std::int64_t carry = 0;
    for (int col = 0; col < count; ++col) {
        std::int64_t v = carry;
        for (int l = 0; l < lanes; ++l)
            v += c[col][l];
        place_at(d, static_cast<long>(digit_bits) * col, static_cast<std::uint64_t>(v) & digit_mask);
        carry = v >> digit_bits;
    }
    const bool negative = carry < 0;
    if (negative) {
        // |D - |carry| 2^bits| = |carry| 2^bits - D, since D < 2^bits.
        place_at(high, bits, static_cast<std::uint64_t>(-carry));
        mpn_sub_n(d, high, d, size);
    } else {
        place_at(d, bits, static_cast<std::uint64_t>(carry));
    }
    mp_size_t used = size;
    while (used > 0 && d[used - 1] == 0)
        --used;
    mpz_t z;
    mpz_roinit_n(z, d, negative ? -used : used);
    mpfr_set_z_2exp(r, z, x.base + y.base, MPFR_RNDN);
}

// Rows first ... first + count - 1 of x.rows in digits of k each; extents
// indexed from x.first.
void convert_panel(std::vector<digit_row>& panel, const matrix_rows& x, const std::vector<row_extent>& extents,
                   std::uint64_t first, std::uint64_t count, int k)
{
    panel.resize(count);
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(count * x.matrix.cols() * k))
    for (std::uint64_t i = 0; i < count; ++i)
        convert_row(panel[i], x.matrix.row(x.first + first + i), x.matrix.cols(), extents[first + i], k);
}

// The extents of the rows and the widest, or false where one holds a
// non-finite number.
bool extents_of(const matrix_rows& x, std::vector<row_extent>& extents, long& widest)
{
    extents.resize(x.count);
    widest = 0;
    for (std::uint64_t i = 0; i < x.count; ++i) {
        extents[i] = extent_of(x.matrix.row(x.first + i), x.matrix.cols());
        if (!extents[i].finite)
            return false;
        widest = std::max(widest, extents[i].width());
    }
    return true;
}

} // namespace

bool digit_row_products(mpfr_matrix& out, std::uint64_t column, const matrix_rows& x, const matrix_rows& y,
                        bool upper_only, mpfr_prec_t added_bits)
{
    if (!digit_dot::runs_here() || x.matrix.cols() != y.matrix.cols())
        return false;
    const std::uint64_t m = x.matrix.cols();
    std::vector<row_extent> ex, ey;
    long wx = 0, wy = 0;
    if (!extents_of(x, ex, wx) || !extents_of(y, ey, wy))
        return false;
    if (wx + wy > exact_dot_exact_width(added_bits > 0 ? added_bits : out.precision()))
        return false;
    // Every row in as many digits as the widest of its matrix needs, at least
    // one: zero rows are skipped by the dot products.
    const int kx = std::max(1, digits_for(wx)), ky = std::max(1, digits_for(wy));
    const std::uint64_t batches = (m + lanes - 1) / lanes;
    const std::uint64_t row_bytes = batches * (std::max(kx, ky) + 2 * padding) * lanes * sizeof(std::uint64_t);
    const std::uint64_t panel = std::max<std::uint64_t>(lanes, panel_bytes / std::max<std::uint64_t>(row_bytes, 1));
    std::vector<digit_row> xs, ys;
    for (std::uint64_t i0 = 0; i0 < x.count; i0 += panel) {
        const std::uint64_t ci = std::min(panel, x.count - i0);
        convert_panel(xs, x, ex, i0, ci, kx);
        for (std::uint64_t j0 = upper_only ? i0 : 0; j0 < y.count; j0 += panel) {
            const std::uint64_t cj = std::min(panel, y.count - j0);
            convert_panel(ys, y, ey, j0, cj, ky);
#pragma omp parallel if (worth_a_parallel_region(ci * cj * m))
            {
                std::vector<std::int64_t> columns;
                std::vector<mp_limb_t> limbs;
                mpfr_t sum;
                mpfr_init2(sum, added_bits > 0 ? added_bits : MPFR_PREC_MIN);
#pragma omp for collapse(2) schedule(dynamic, 4)
                for (std::uint64_t i = 0; i < ci; ++i)
                    for (std::uint64_t j = 0; j < cj; ++j) {
                        if (upper_only && j0 + j < i0 + i)
                            continue;
                        mpfr_ptr cell = out.at(i0 + i, column + j0 + j);
                        if (added_bits == 0) {
                            digit_dot_of(cell, xs[i], ys[j], batches, columns, limbs);
                            continue;
                        }
                        digit_dot_of(sum, xs[i], ys[j], batches, columns, limbs);
                        mpfr_add(cell, cell, sum, MPFR_RNDN);
                    }
                mpfr_clear(sum);
            }
        }
    }
    return true;
}

} // namespace decomposition_detail

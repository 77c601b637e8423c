// The numbers: hp_float, binary floating point with a 4096-bit significand,
// its scalar operations in two implementations that give the same bits, and
// the program's pseudo-random integers.
//
// The scalar operations of the kernels' inner loops: plain_ops through
// hp_float's own operators, mpfr_ops through MPFR on the hp_float storage
// itself, its products through limb_product where the CPU allows and its sums
// through limb_sum. The kernels call scalar_ops, which SVD_FAST_ARITHMETIC
// points at one of them; the numbers target sets it for itself and for
// everything that links it.
// lane_products forms many products at once, eight to a call, with the
// bits of mpfr_ops; limb_product::product_path says, and forces, how.
// row_quotients divides many numbers by one, with the bits of mpfr_ops.
//
// Every operation rounds to nearest, ties to even, at 4096 bits, once per
// arithmetic step. Both libraries round every finite, in-range result
// correctly, so they agree there; mpfr_ops leaves the rest to Boost (see
// mpfr_ops::detail). A result may be the same object as the first operand.
#pragma once

#ifndef SVD_FAST_ARITHMETIC
#error "SVD_FAST_ARITHMETIC comes with the numbers library target: link numbers (or a library that links it)"
#endif

#include <boost/multiprecision/cpp_bin_float.hpp>

#include <gmp.h>
#include <mpfr.h>

#include <stdlib.h> // random_data, random_r

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

// Binary floating point with a 4096-bit significand, round to nearest even,
// exponent range -16382 ... 16383, digits held inside the object.
using hp_float = boost::multiprecision::number<
    boost::multiprecision::backends::cpp_bin_float<
        4096, boost::multiprecision::backends::digit_base_2, void, short, -16382, 16383>,
    boost::multiprecision::et_on>;

static_assert(std::numeric_limits<hp_float>::digits == 4096,
              "hp_float must carry a 4096-bit significand");
static_assert(hp_float::backend_type::max_exponent == 16383 &&
                  hp_float::backend_type::min_exponent == -16382,
              "hp_float must keep the exponent range -16382 ... 16383");

// The program's pseudo-random integers: rand()'s sequence from a state of its
// own. random_sequence(seed) draws what rand() would draw after srand(seed) on
// glibc, without reading or changing rand()'s process-wide state, so any
// number of sequences can run at once, each on one thread at a time. A copy
// goes on from the same point, independently of the original.
class random_sequence {
public:
    explicit random_sequence(unsigned seed = 1);
    random_sequence(const random_sequence& other);
    random_sequence& operator=(const random_sequence& other);

    // The next integer, evenly spread over 0 ... 32767: the high 15 bits of
    // rand()'s next value (0 ... 2^31 - 1), the range of a platform whose
    // RAND_MAX is 32767.
    int next();

private:
    // glibc's state of rand(): the word that names its kind, then 31 words.
    std::int32_t words_[32];
    // Points into words_: a copy points into its own.
    random_data data_;
};

// The significand product of mpfr_ops::multiply. A significand is 64 limbs of
// 64 bits, least significant first, with bit 63 of limb 63 set.
namespace limb_product {

using limb = boost::multiprecision::limb_type;
constexpr int limb_count = 64;

static_assert(sizeof(limb) * 8 == 64 &&
                  hp_float::backend_type::bit_count == limb_count * 64,
              "an hp_float significand must be 64 limbs of 64 bits");

// Whether this CPU runs the short product (x86-64 with BMI2 and ADX).
bool short_product_available();

// Whether multiply forms its products here: the scalar path in use is mulx
// (see product_path below). Machines of the same kind differ: on some, GMP's
// generic product is the faster one. Every path gives the same bits.
bool short_product_preferred();

// The ways to form a rounded 4096-bit product, fastest first where the CPU
// has them:
//  - ifma: eight products at once on AVX-512 IFMA (52-bit digits, one number
//    per lane), for the products of lane_products; single products by mulx;
//  - mulx: every product by the short product on BMI2 and ADX;
//  - mpfr: every product by mpfr_mul.
// By default the path is chosen on first use: the CPU's features, then a
// measurement of the candidates (the scalar one after the first 4096 single
// products, which take mpfr_mul meanwhile, or at the batched one's choice; the
// batched one at the first conversion or batch of lane_products; each well
// under a millisecond).
// SVD_PRODUCT_PATH=ifma|mulx|mpfr in the environment, read at the first
// product, forces a path; so does force_product_path, for the tests and the
// benchmarks. A path the CPU lacks falls back to the next one down the list.
enum class product_path { ifma, mulx, mpfr };

// Whether this CPU runs the path (mpfr runs everywhere).
bool product_path_available(product_path path);

// The path of single products: mulx or mpfr.
product_path scalar_product_path();

// The path of lane_products: ifma, mulx or mpfr.
product_path batched_product_path();

// Forces the path (or the nearest available one below it) from now on, for
// every thread; not to be called while products are being formed.
void force_product_path(product_path path);

// Drops a forced path: the next product chooses again as by default.
void choose_product_path_automatically();

// r = the significand of a * b rounded to nearest, ties to even, at 4096 bits:
// round(P / 2^(4095 + k)) for the exact product P, with k = 1 when
// P >= 2^8191 or when P rounds up to 2^8191, else k = 0; returns k. r may not
// overlap a or b.
int rounded_product(limb* r, const limb* a, const limb* b);

} // namespace limb_product

// The sum of mpfr_ops::add and mpfr_ops::subtract, on the significands.
namespace limb_sum {

// s = a + b, or a - b when negate_b, rounded to nearest, ties to even, at
// 4096 bits, for regular a and b whose rounded sum is regular or an exact
// cancellation, which gives +0 (as mpfr_ops::detail::sum_fits admits them):
// the bits of mpfr_add and mpfr_sub. s may be a or b.
void rounded_sum(hp_float& s, const hp_float& a, const hp_float& b, bool negate_b);

// rounded_sum shifts whole significands with AVX2 where the CPU has it, by
// default; use_avx2_sum(false) keeps it on the baseline instructions, true
// (on a CPU with AVX2) goes back, for the tests and the benchmarks. Both give
// the same bits; not to be switched while sums are being formed.
bool avx2_sum_available();
void use_avx2_sum(bool on);
bool avx2_sum_in_use();

} // namespace limb_sum

namespace plain_ops {

// p = a * b
inline void multiply(hp_float& p, const hp_float& a, const hp_float& b) { p = a * b; }

// q = a / b
inline void divide(hp_float& q, const hp_float& a, const hp_float& b) { q = a / b; }

// r = sqrt(a), NaN for a < 0
inline void square_root(hp_float& r, const hp_float& a) { r = sqrt(a); }

// s = a + b
inline void add(hp_float& s, const hp_float& a, const hp_float& b) { s = a + b; }

// d = a - b
inline void subtract(hp_float& d, const hp_float& a, const hp_float& b) { d = a - b; }

// acc = acc + (a * b), the product rounded first.
inline void multiply_add(hp_float& acc, const hp_float& a, const hp_float& b)
{
    const hp_float t = a * b;
    acc += t;
}

// d = a - b * c, the product rounded first. The expression templates evaluate
// this as -((b * c) - a), so an exact cancellation gives -0, not +0.
inline void multiply_subtract(hp_float& d, const hp_float& a, const hp_float& b, const hp_float& c)
{
    d = a - b * c;
}

} // namespace plain_ops

namespace mpfr_ops {

namespace detail {

using backend = hp_float::backend_type;
using boost_limb = boost::multiprecision::limb_type;

constexpr mpfr_prec_t precision = backend::bit_count;
constexpr int limb_count = backend::bit_count / GMP_NUMB_BITS;
constexpr int exponent_max = backend::max_exponent;
constexpr int exponent_min = backend::min_exponent;

static_assert(GMP_NAIL_BITS == 0 && sizeof(mp_limb_t) == sizeof(boost_limb) &&
                  backend::bit_count % GMP_NUMB_BITS == 0 &&
                  backend::rep_type::internal_limb_count == limb_count,
              "the hp_float significand must be exactly the limbs of a 4096-bit MPFR number");
static_assert(backend::exponent_zero > exponent_max && backend::exponent_infinity > exponent_max &&
                  backend::exponent_nan > exponent_max,
              "zero, infinity and NaN must be coded above the largest finite exponent");

// Zero, infinity and NaN are coded as exponents above the largest finite one.
inline bool is_regular(const hp_float& x) { return x.backend().exponent() <= exponent_max; }
inline int exponent_of(const hp_float& x) { return x.backend().exponent(); }

// A regular hp_float is bits * 2^(e - 4095) with bit 4095 of bits set, that is
// (bits / 2^4096) * 2^(e + 1): an MPFR significand in [1/2, 1), least
// significant limb first, with exponent e + 1. The view shares the limbs.
inline void view(mpfr_ptr v, const hp_float& x)
{
    const backend& b = x.backend();
    mpfr_custom_init_set(v, b.sign() ? -MPFR_REGULAR_KIND : MPFR_REGULAR_KIND, b.exponent() + 1,
                         precision, const_cast<boost_limb*>(b.bits().limbs()));
}

// Takes over the result MPFR wrote into the limbs of x. The checks before each
// call keep it regular, or +0 after an exact cancellation, as in Boost.
inline void store(hp_float& x, mpfr_srcptr v)
{
    backend& b = x.backend();
    if (mpfr_zero_p(v)) {
        b.bits() = static_cast<boost_limb>(0u);
        b.exponent() = backend::exponent_zero;
        b.sign() = false;
        return;
    }
    b.bits().resize(limb_count, limb_count);
    b.exponent() = static_cast<backend::exponent_type>(mpfr_get_exp(v) - 1);
    b.sign() = mpfr_signbit(v);
}

using mpfr_operation = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);

// r = op(a, b) on regular a and b. An operand that is also the result shares
// its view, which is the in-place form MPFR allows.
inline void apply(mpfr_operation op, hp_float& r, const hp_float& a, const hp_float& b)
{
    mpfr_t va, vb, vr;
    view(va, a);
    mpfr_ptr pb = va;
    if (&b != &a) {
        view(vb, b);
        pb = vb;
    }
    mpfr_ptr pr = vr;
    if (&r == &a)
        pr = va;
    else if (&r == &b)
        pr = pb;
    else
        mpfr_custom_init_set(vr, MPFR_ZERO_KIND, 0, precision, r.backend().bits().limbs());
    op(pr, va, pb, MPFR_RNDN);
    store(r, pr);
}

// r = op(a) on a regular a, in place where r is a.
inline void apply(int (*op)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), hp_float& r, const hp_float& a)
{
    mpfr_t va, vr;
    view(va, a);
    mpfr_ptr pr = va;
    if (&r != &a) {
        mpfr_custom_init_set(vr, MPFR_ZERO_KIND, 0, precision, r.backend().bits().limbs());
        pr = vr;
    }
    op(pr, va, MPFR_RNDN);
    store(r, pr);
}

// Each check below admits an operation to MPFR only when both operands are
// regular and the rounded result is regular too. MPFR's exponent range
// (default about +-2^30, thread-local) contains every such result, so MPFR
// never overflows or underflows here. Everything else is Boost's own backend
// operation, which is what the plain operators call:
//  - zero, infinity and NaN operands: Boost's rules for signed zeros and
//    NaN signs (for instance (-2) * NaN is a NaN with the sign bit set);
//  - results beyond 2^16384: Boost's infinity;
//  - results below 2^-16382: Boost flushes them to zero after rounding, where
//    MPFR in the same range would round (2^-16383, 2^-16382) up to 2^-16382,
//    and a difference that underflows is +0 in Boost whatever its sign.

// The product of significands in [1, 2) is in [1, 4) and does not round up to 4.
inline bool product_fits(const hp_float& a, const hp_float& b)
{
    if (!is_regular(a) || !is_regular(b))
        return false;
    const int e = exponent_of(a) + exponent_of(b);
    return e >= exponent_min && e + 1 <= exponent_max;
}

// The quotient of significands in [1, 2) is in (1/2, 2) and does not round up to 2.
inline bool quotient_fits(const hp_float& a, const hp_float& b)
{
    if (!is_regular(a) || !is_regular(b))
        return false;
    const int e = exponent_of(a) - exponent_of(b);
    return e - 1 >= exponent_min && e <= exponent_max;
}

// A sum of magnitudes can carry into the next binade; a difference is a
// multiple of the last place of the operand with the smaller exponent.
inline bool sum_fits(const hp_float& a, const hp_float& b, bool magnitudes_add)
{
    if (!is_regular(a) || !is_regular(b))
        return false;
    if (magnitudes_add)
        return std::max(exponent_of(a), exponent_of(b)) + 1 <= exponent_max;
    return std::min(exponent_of(a), exponent_of(b)) - static_cast<int>(backend::bit_count - 1) >=
           exponent_min;
}

// p = a * b for operands that pass product_fits, through limb_product, which
// rounds exactly as mpfr_mul does. The significand is formed apart since p may
// be a or b.
inline void store_product(hp_float& p, const hp_float& a, const hp_float& b)
{
    limb_product::limb r[limb_count];
    const int k = limb_product::rounded_product(r, a.backend().bits().limbs(), b.backend().bits().limbs());
    const bool negative = a.backend().sign() != b.backend().sign();
    backend& x = p.backend();
    x.bits().resize(limb_count, limb_count);
    std::copy(r, r + limb_count, x.bits().limbs());
    x.exponent() = static_cast<backend::exponent_type>(exponent_of(a) + exponent_of(b) + k);
    x.sign() = negative;
}

} // namespace detail

// p = a * b, by limb_product where its short product is the faster, else MPFR.
inline void multiply(hp_float& p, const hp_float& a, const hp_float& b)
{
    if (detail::product_fits(a, b)) {
        if (limb_product::short_product_preferred())
            detail::store_product(p, a, b);
        else
            detail::apply(mpfr_mul, p, a, b);
    } else
        eval_multiply(p.backend(), a.backend(), b.backend());
}

// q = a / b
inline void divide(hp_float& q, const hp_float& a, const hp_float& b)
{
    if (detail::quotient_fits(a, b))
        detail::apply(mpfr_div, q, a, b);
    else
        eval_divide(q.backend(), a.backend(), b.backend());
}

// r = sqrt(a). Boost's root is the integer root of the significand, rounded
// up where the remainder exceeds it: the correctly rounded root, as MPFR's
// (no root of a 4096-bit number lies halfway between two). The root of a
// positive regular number is regular; zeros, negative numbers, infinity and
// NaN keep Boost's results and its errno.
inline void square_root(hp_float& r, const hp_float& a)
{
    if (detail::is_regular(a) && !a.backend().sign())
        detail::apply(mpfr_sqrt, r, a);
    else
        r = sqrt(a);
}

// s = a + b, by limb_sum (leaner than mpfr_add, with its bits).
inline void add(hp_float& s, const hp_float& a, const hp_float& b)
{
    if (detail::sum_fits(a, b, a.backend().sign() == b.backend().sign()))
        limb_sum::rounded_sum(s, a, b, false);
    else
        eval_add(s.backend(), a.backend(), b.backend());
}

// d = a - b, by limb_sum.
inline void subtract(hp_float& d, const hp_float& a, const hp_float& b)
{
    if (detail::sum_fits(a, b, a.backend().sign() != b.backend().sign()))
        limb_sum::rounded_sum(d, a, b, true);
    else
        eval_subtract(d.backend(), a.backend(), b.backend());
}

// acc = acc + (a * b), the product rounded first.
inline void multiply_add(hp_float& acc, const hp_float& a, const hp_float& b)
{
    hp_float t;
    multiply(t, a, b);
    add(acc, acc, t);
}

// d = a - b * c in the order of plain_ops::multiply_subtract, -((b * c) - a).
inline void multiply_subtract(hp_float& d, const hp_float& a, const hp_float& b, const hp_float& c)
{
    hp_float t;
    multiply(t, b, c);
    subtract(d, t, a);
    d.backend().negate();
}

} // namespace mpfr_ops

// Many independent products per call, eight at a time: the products of a
// pass of the power iteration, of an elimination step, of a dense matrix
// product. Each is rounded as mpfr_ops::multiply (and plain_ops::multiply)
// rounds it, bit for bit, for every input: zero, infinity, NaN, results
// beyond either exponent limit; each sum as mpfr_ops::add rounds it, once per
// product and in the order of the calls.
//
// The operands come converted, since a kernel reuses them: a number of a
// lane_numbers holds one of eight numbers in each lane, a broadcast_number one
// number for all eight lanes. Convert what stays fixed once and reuse it:
//  - a pass, products[r][k] = m[r][k] * x[k], each row summed in index order:
//    the level's matrix once for all its passes, eight rows r in the lanes of
//    one lane_numbers per column k; x[k] once per pass as a broadcast_number;
//    then multiply_add over k = 0, 1, ... into the eight rows' sums;
//  - an elimination, row_j[c] -= f_j * pivot[c] for many rows j: the pivot row
//    once per step, eight columns c to a lane_numbers; f_j once per row as a
//    broadcast_number; multiply_subtract(row_j[c..c+7], f_j, pivot[c..c+7]);
//  - a dense product C = A B: B's row k once, eight columns to a lane_numbers;
//    each A[i][k] as a broadcast_number.
// A converted operand is a copy: the numbers it came from may change or go.
// Results may be any hp_float objects, the converted numbers' sources too,
// but no two lanes may share a result.
//
// On the ifma path, a product whose rounding the truncated column sum cannot
// decide (exact ties among them) and every product that is not two regular
// numbers with a regular result is formed again by mpfr_ops::multiply from
// the lane's own digits, so one lane's fallback costs the others nothing.
namespace lane_products {

constexpr int lanes = 8;
constexpr int digit_bits = 52;
constexpr int digit_count = 79; // 79 * 52 = 4108 >= 4096
constexpr int padding = 8;      // zero digits on each side of a broadcast number

// Eight numbers, one per lane. Converted while the ifma path is in use:
// digit d (bits 52 d ... 52 d + 51 of the significand) of lane l at
// digits[d][l]; else the significand's limbs as they are, limb m of lane l at
// digits[m][l], which the scalar products take without conversion. A zero,
// infinity or NaN keeps its raw limbs in its lane instead, so it comes back
// with every bit. Either form gives the same results on every path.
struct lane_numbers {
    alignas(64) std::uint64_t digits[digit_count][lanes];
    std::int32_t exponent[lanes]; // hp_float's exponent, zero, infinity and NaN codes included
    std::uint8_t negative[lanes];
    std::uint8_t limbs[lanes]; // limbs of the representation: 64 for a regular number
    bool in_digits;
};

// One number for all lanes: digit (or limb) d at digits[padding + d], with
// zero digits around it, so the product's columns need no bounds.
struct broadcast_number {
    alignas(64) std::uint64_t digits[digit_count + 2 * padding];
    std::int32_t exponent;
    std::uint8_t negative;
    std::uint8_t limbs;
    bool in_digits;
};

// Eight numbers as a lane_numbers holds them, digit (or limb) d of lane l at
// digits[padding + d][l], with zero digits around them: the second operand of
// a product of two lane operands is copied into such padding at every batch
// (about a tenth of the batch's time), which an operand that many batches
// share is spared by one conversion into this form.
struct padded_lane_numbers {
    alignas(64) std::uint64_t digits[digit_count + 2 * padding][lanes];
    std::int32_t exponent[lanes];
    std::uint8_t negative[lanes];
    std::uint8_t limbs[lanes];
    bool in_digits;
};

// x's lane l = *values[l] for l < count (count <= lanes); the lanes above
// hold +0.
void convert(lane_numbers& x, const hp_float* const values[], int count = lanes);
void convert(padded_lane_numbers& x, const hp_float* const values[], int count = lanes);

void convert(broadcast_number& x, const hp_float& value);

// The number of lane l (of every lane for a broadcast number), as it came.
hp_float number_of(const lane_numbers& x, int l);
hp_float number_of(const padded_lane_numbers& x, int l);
hp_float number_of(const broadcast_number& x);

// *p[l] = a_l * b_l for l < count, with a_l, b_l the lane's numbers.
void multiply(hp_float* const p[], const lane_numbers& a, const broadcast_number& b, int count = lanes);
void multiply(hp_float* const p[], const broadcast_number& a, const lane_numbers& b, int count = lanes);
void multiply(hp_float* const p[], const lane_numbers& a, const lane_numbers& b, int count = lanes);
void multiply(hp_float* const p[], const lane_numbers& a, const padded_lane_numbers& b, int count = lanes);

// *acc[l] = *acc[l] + (a_l * b_l), as mpfr_ops::multiply_add.
void multiply_add(hp_float* const acc[], const lane_numbers& a, const broadcast_number& b, int count = lanes);
void multiply_add(hp_float* const acc[], const broadcast_number& a, const lane_numbers& b, int count = lanes);
void multiply_add(hp_float* const acc[], const lane_numbers& a, const lane_numbers& b, int count = lanes);

// *d[l] = *d[l] - b_l * c_l, as mpfr_ops::multiply_subtract(*d[l], *d[l], b_l, c_l).
void multiply_subtract(hp_float* const d[], const lane_numbers& b, const broadcast_number& c, int count = lanes);
void multiply_subtract(hp_float* const d[], const broadcast_number& b, const lane_numbers& c, int count = lanes);
void multiply_subtract(hp_float* const d[], const lane_numbers& b, const lane_numbers& c, int count = lanes);

} // namespace lane_products

// Many quotients by one divisor, q[l] = a[l] / b: a pivot row divided by its
// pivot. Each quotient is rounded as mpfr_ops::divide (and plain_ops::divide)
// rounds it, bit for bit, for every input: zero, infinity, NaN, quotients
// beyond either exponent limit.
//
// A divisor holds b and, while the ifma path is in use and b is regular,
// floor(2^8306 / B) for b's significand B: formed once (about one mpfr_div),
// it serves every quotient by b, eight at a time, each about one batched
// product. The quotients that its rounding test cannot decide, and every
// quotient that is not of two regular numbers with a regular result, are
// formed by mpfr_ops::divide; on the other paths all of them are. A row of
// 50 to 100 quotients costs about 0.12 of its mpfr_div calls, a row of 8
// about 0.23 (most of it the reciprocal): a team member that divides a
// share of a row forms the divisor once for all its blocks, and only when it
// has a block.
namespace row_quotients {

constexpr int reciprocal_digits = 81; // 52-bit digits of floor(2^8306 / B) < 2^4212

struct divisor {
    // A copy: the number it came from may change or go, or be a quotient.
    explicit divisor(const hp_float& b);

    hp_float value;
    // Digit d of the reciprocal at digits[lane_products::padding + d], zero
    // digits around it; meaningful only when in_digits.
    alignas(64) std::uint64_t digits[reciprocal_digits + 2 * lane_products::padding];
    bool in_digits;
};

// *q[l] = *a[l] / b for l < count (count <= lane_products::lanes). q[l] may
// be a[l] (in place) or the number b came from; no result may be another
// lane's operand.
void divide(hp_float* const q[], const hp_float* const a[], const divisor& b, int count = lane_products::lanes);

// q[k] = a[k] / b for k < count, any count; q may be a.
void divide(hp_float* q, const hp_float* a, const divisor& b, std::size_t count);

} // namespace row_quotients

// Quotients of many numbers by one divisor, for the kernels that divide a row
// by its pivot: q[k] = a[k] / b for k < count, q may be a.
namespace plain_ops {

struct divisor {
    explicit divisor(const hp_float& b) : value(b) {}
    hp_float value;
};

inline void divide(hp_float* q, const hp_float* a, const divisor& b, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k)
        q[k] = a[k] / b.value;
}

} // namespace plain_ops

namespace mpfr_ops {

using row_quotients::divisor;
using row_quotients::divide;

} // namespace mpfr_ops

#if SVD_FAST_ARITHMETIC
namespace scalar_ops = mpfr_ops;
#else
namespace scalar_ops = plain_ops;
#endif

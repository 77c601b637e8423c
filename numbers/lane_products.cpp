// Batches of eight rounded products, and the multiply-adds and
// multiply-subtracts built on them, on the path in use: IFMA for the lanes
// it can decide, mpfr_ops::multiply for every other lane.
#include "numbers/exponent_range.hpp"
#include "ifma_digits.hpp"
#include "ifma_product.hpp"
#include "limb_product.hpp"
#include "numbers/product_backends.hpp"
#include "numbers/mpfr_ops.hpp"

#include <algorithm>

namespace lane_products {

namespace {

using backend = hp_float::backend_type;
using exponent_range::is_regular;
using limb_product::limb;
constexpr int n = limb_product::limb_count;

// The representation that a zero, infinity or NaN keeps in its digits.
template <class Set>
void keep_raw_limbs(const hp_float& value, Set set)
{
    // A special value may keep fewer than n limbs (a zero assigned from 0u has one), so the words
    // past its size are filled with zeros and every digit gets a defined value.
    const auto& bits = value.backend().bits();
    for (int d = 0; d < digit_count; ++d)
        set(d, d < static_cast<int>(bits.size()) ? bits.limbs()[d] : 0);
}

// An hp_float from the parts of a converted number, word(d) its digit or
// limb d.
template <class Word>
hp_float rebuilt(Word word, bool in_digits, std::int32_t exponent, bool negative, int limbs)
{
    hp_float x;
    backend& b = x.backend();
    // The stored size is restored as well as the limbs, so a zero, infinity or NaN comes back with
    // the representation it had before its conversion.
    b.bits().resize(limbs, limbs);
    // Digits are regrouped into limbs only for a regular number; a special value holds raw limbs
    // even when in_digits is set. Limb 1, for example, is bits 64 ... 127: the upper 40 bits of
    // digit 1 (bits 52 ... 103) and the lower 24 of digit 2.
    for (int m = 0; m < limbs; ++m)
        b.bits().limbs()[m] = is_regular(exponent) && in_digits ? bits_of_digits(word, 64 * m) : word(m);
    b.exponent() = static_cast<backend::exponent_type>(exponent);
    b.sign() = negative;
    return x;
}

// What the product kernels need of either kind of operand.
template <class Lanes>
struct lane_view {
    // Held by reference: a view must not outlive the converted number it reads.
    const Lanes& x;
    std::int32_t exponent(int l) const { return x.exponent[l]; }
    bool negative(int l) const { return x.negative[l]; }
    hp_float number(int l) const { return number_of(x, l); }
};

// The number itself is rebuilt once, at the first lane that needs it.
struct broadcast_view {
    const broadcast_number& x;
    // Mutable because number() is const yet fills them on demand; without the cache a batch that
    // falls back in all its lanes would rebuild the same number eight times.
    mutable hp_float value{};
    mutable bool built = false;
    std::int32_t exponent(int) const { return x.exponent; }
    bool negative(int) const { return x.negative; }
    const hp_float& number(int) const
    {
        if (!built) {
            value = number_of(x);
            built = true;
        }
        return value;
    }
};

lane_view<lane_numbers> view_of(const lane_numbers& x) { return {x}; }
lane_view<padded_lane_numbers> view_of(const padded_lane_numbers& x) { return {x}; }
broadcast_view view_of(const broadcast_number& x) { return {x, {}, false}; }

// The significand products of a batch on IFMA, the lanes operand first.
void ifma_products(rounded_lanes& r, const lane_numbers& a, const broadcast_number& b)
{
    ifma_rounded_products(r, a.digits, b.digits);
}

// The kernel wants the lanes first, and a product of significands does not depend on the order.
// Only the kernel's operands are swapped: lanes left to mpfr_ops::multiply keep a before b.
void ifma_products(rounded_lanes& r, const broadcast_number& a, const lane_numbers& b)
{
    ifma_rounded_products(r, b.digits, a.digits);
}

// The kernel reads its second operand with zero digits on both sides, which plain lanes lack, so b
// is copied into a zeroed, padded array on each call.
void ifma_products(rounded_lanes& r, const lane_numbers& a, const lane_numbers& b)
{
    alignas(64) std::uint64_t padded[digit_count + 2 * padding][lanes] = {};
    std::copy(&b.digits[0][0], &b.digits[0][0] + digit_count * lanes, &padded[padding][0]);
    ifma_rounded_products(r, a.digits, padded);
}

// Padding was written at conversion, which saves the copy that a plain second operand needs on
// every batch.
void ifma_products(rounded_lanes& r, const lane_numbers& a, const padded_lane_numbers& b)
{
    ifma_rounded_products(r, a.digits, b.digits);
}

// *p[l] = a_l * b_l for l < count, as mpfr_ops::multiply rounds it.
template <class A, class B>
void form_products(hp_float* const p[], const A& a, const B& b, int count)
{
    // The operands carry their own digits, exponents and signs, so a result may be the very number
    // that an operand was converted from. A count of zero writes nothing.
    const auto va = view_of(a);
    const auto vb = view_of(b);
    unsigned fast = 0; // the lanes that the IFMA kernel may round
    // Both operands must have been converted as digits, since the kernel would misread limbs.
    // Lanes outside the exponent range, specials among them, may pass through the kernel too, but
    // their results are discarded.
    if (limb_product::batched_product_backend().batches_on_digits && a.in_digits && b.in_digits)
        for (int l = 0; l < count; ++l)
            if (exponent_range::product_fits(va.exponent(l), vb.exponent(l)))
                fast |= 1u << l;
    rounded_lanes r;
    if (fast != 0) {
        ifma_products(r, a, b);
        // With fast = 00001111 and declined = 00000100 in binary, 00001011 remains, and lane 2 is
        // formed by mpfr_ops::multiply below.
        fast &= ~static_cast<unsigned>(r.declined);
    }
    if (fast != 0) {
        // Every lane's limbs at once; those not rounded here go to scratch.
        alignas(64) static thread_local limb scratch[lanes][n];
        // Each of the eight lanes needs a target. Bits of fast are set only below count, so p[l]
        // is never read for a lane beyond it.
        limb* out[lanes];
        for (int l = 0; l < lanes; ++l)
            out[l] = (fast & (1u << l)) ? p[l]->backend().bits().limbs() : scratch[l];
        ifma_write_limbs(out, r);
    }
    for (int l = 0; l < count; ++l) {
        if (!(fast & (1u << l))) {
            mpfr_ops::multiply(*p[l], va.number(l), vb.number(l));
            continue;
        }
        backend& x = p[l]->backend();
        x.bits().resize(n, n);
        // A significand product in [2, 4) is halved and adds one to the exponent: 1.5 * 1.5 = 2.25
        // is 1.125 * 2^1, so exponents 0 and 0 give 1.
        x.exponent() = static_cast<backend::exponent_type>(va.exponent(l) + vb.exponent(l) +
                                                           ((r.upper_binade >> l) & 1));
        x.sign() = va.negative(l) != vb.negative(l);
    }
}

// The products of a multiply-add or multiply-subtract, every limb of each
// written by form_products; kept from call to call, since a fresh hp_float
// first clears all its limbs.
struct product_batch {
    hp_float t[lanes];
    hp_float* pointers[lanes];
    // The pointers refer to this object's own t, so a copy of a batch would still write into the
    // original.
    product_batch()
    {
        for (int l = 0; l < lanes; ++l)
            pointers[l] = &t[l];
    }
};

// One batch per thread, so threads need no lock; its products last only until the thread's next
// multiply-add or multiply-subtract.
product_batch& products_of_this_thread()
{
    static thread_local product_batch batch;
    return batch;
}

// Rounds twice per lane, first the product and then the sum, as mpfr_ops::multiply_add does; it is
// not a fused operation.
template <class A, class B>
void form_multiply_adds(hp_float* const acc[], const A& a, const B& b, int count)
{
    product_batch& batch = products_of_this_thread();
    const hp_float* t = batch.t;
    form_products(batch.pointers, a, b, count);
    for (int l = 0; l < count; ++l)
        mpfr_ops::add(*acc[l], *acc[l], t[l]);
}

template <class B, class C>
void form_multiply_subtracts(hp_float* const d[], const B& b, const C& c, int count)
{
    product_batch& batch = products_of_this_thread();
    const hp_float* t = batch.t;
    form_products(batch.pointers, b, c, count);
    // -((b c) - d), as mpfr_ops::multiply_subtract.
    for (int l = 0; l < count; ++l) {
        // With b c = 6 and d = 10 this forms 6 - 10 = -4, then 4. With d = 6 the cancellation
        // gives +0 and the negation -0; a direct d - b c would lose that sign.
        mpfr_ops::subtract(*d[l], t[l], *d[l]);
        d[l]->backend().negate();
    }
}

const hp_float& positive_zero()
{
    static const hp_float zero = 0;
    return zero;
}

// The conversion of either kind of lanes, its digit d of lane l at
// digits[d][l].
template <class Lanes>
void convert_lanes(Lanes& x, std::uint64_t (*digits)[lanes], const hp_float* const values[], int count)
{
    // The format is recorded with the number, so later products and rebuilds go by how it was
    // stored, not by the row then in use.
    x.in_digits = limb_product::batched_product_backend().batches_on_digits;
    const limb* limbs[lanes];
    for (int l = 0; l < lanes; ++l) {
        // Lanes from count up are filled with +0: values is not read there, and their exponent
        // keeps them from being regular.
        const hp_float& v = l < count ? *values[l] : positive_zero();
        const backend& b = v.backend();
        x.exponent[l] = b.exponent();
        x.negative[l] = b.sign();
        x.limbs[l] = static_cast<std::uint8_t>(b.bits().size());
        limbs[l] = b.bits().limbs();
    }
    // In limb form only the first n rows are filled here; a rebuild reads no more than the
    // recorded number of limbs.
    if (!x.in_digits)
        for (int l = 0; l < lanes; ++l)
            for (int m = 0; m < n; ++m)
                digits[m][l] = limbs[l][m];
    else if (limb_product::ifma_product_available())
        ifma_digits_of(digits, limbs);
    else
        for (int l = 0; l < lanes; ++l)
            if (is_regular(x.exponent[l]))
                for (int d = 0; d < digit_count; ++d)
                    digits[d][l] = digit_of(limbs[l], n, d);
    // Must follow the conversion above, which may have written meaningless digits into the lanes
    // of special values; these are replaced by the raw limbs.
    for (int l = 0; l < lanes; ++l)
        if (!is_regular(x.exponent[l]))
            keep_raw_limbs(l < count ? *values[l] : positive_zero(), [&](int d, limb v) { digits[d][l] = v; });
}

} // namespace

void convert(lane_numbers& x, const hp_float* const values[], int count)
{
    convert_lanes(x, x.digits, values, count);
}

void convert(padded_lane_numbers& x, const hp_float* const values[], int count)
{
    // Rows before and after the digits are cleared on each conversion, and the digits go between
    // them, from row padding on.
    std::uint64_t* const first = &x.digits[0][0];
    std::fill(first, first + padding * lanes, 0);
    std::fill(first + (padding + digit_count) * lanes, first + (digit_count + 2 * padding) * lanes, 0);
    convert_lanes(x, x.digits + padding, values, count);
}

void convert(broadcast_number& x, const hp_float& value)
{
    const backend& b = value.backend();
    x.exponent = b.exponent();
    x.negative = b.sign();
    x.limbs = static_cast<std::uint8_t>(b.bits().size());
    x.in_digits = limb_product::batched_product_backend().batches_on_digits;
    std::fill(x.digits, x.digits + padding, 0);
    std::fill(x.digits + padding + digit_count, x.digits + digit_count + 2 * padding, 0);
    // A regular number is stored as n limbs or as digit_count digits, starting at the same offset
    // in both cases; anything else keeps its raw limbs.
    if (is_regular(x.exponent) && !x.in_digits)
        std::copy(b.bits().limbs(), b.bits().limbs() + n, x.digits + padding);
    else if (is_regular(x.exponent))
        for (int d = 0; d < digit_count; ++d)
            x.digits[padding + d] = digit_of(b.bits().limbs(), n, d);
    else
        keep_raw_limbs(value, [&](int d, limb v) { x.digits[padding + d] = v; });
}

hp_float number_of(const lane_numbers& x, int l)
{
    // A digit index past the last reads as zero, because these lanes have no padding rows to
    // supply it.
    return rebuilt([&](int d) { return d < digit_count ? x.digits[d][l] : 0; }, x.in_digits, x.exponent[l],
                   x.negative[l], x.limbs[l]);
}

hp_float number_of(const padded_lane_numbers& x, int l)
{
    return rebuilt([&](int d) { return d < digit_count ? x.digits[padding + d][l] : 0; }, x.in_digits, x.exponent[l],
                   x.negative[l], x.limbs[l]);
}

hp_float number_of(const broadcast_number& x)
{
    // No bound check on d here: the zero padding after the digits answers for an index just past
    // the last.
    return rebuilt([&](int d) { return x.digits[padding + d]; }, x.in_digits, x.exponent, x.negative, x.limbs);
}

// count must not exceed the eight lanes, and the p[l] must be distinct numbers, since the kernel
// writes their limbs together.
void multiply(hp_float* const p[], const lane_numbers& a, const broadcast_number& b, int count)
{
    form_products(p, a, b, count);
}

void multiply(hp_float* const p[], const broadcast_number& a, const lane_numbers& b, int count)
{
    form_products(p, a, b, count);
}

void multiply(hp_float* const p[], const lane_numbers& a, const lane_numbers& b, int count)
{
    form_products(p, a, b, count);
}

void multiply(hp_float* const p[], const lane_numbers& a, const padded_lane_numbers& b, int count)
{
    form_products(p, a, b, count);
}

void multiply_add(hp_float* const acc[], const lane_numbers& a, const broadcast_number& b, int count)
{
    form_multiply_adds(acc, a, b, count);
}

void multiply_add(hp_float* const acc[], const broadcast_number& a, const lane_numbers& b, int count)
{
    form_multiply_adds(acc, a, b, count);
}

void multiply_add(hp_float* const acc[], const lane_numbers& a, const lane_numbers& b, int count)
{
    form_multiply_adds(acc, a, b, count);
}

// d[l] is both minuend and result: d[l] becomes d[l] - b_l * c, with the product rounded before
// the subtraction.
void multiply_subtract(hp_float* const d[], const lane_numbers& b, const broadcast_number& c, int count)
{
    form_multiply_subtracts(d, b, c, count);
}

void multiply_subtract(hp_float* const d[], const broadcast_number& b, const lane_numbers& c, int count)
{
    form_multiply_subtracts(d, b, c, count);
}

void multiply_subtract(hp_float* const d[], const lane_numbers& b, const lane_numbers& c, int count)
{
    form_multiply_subtracts(d, b, c, count);
}

} // namespace lane_products

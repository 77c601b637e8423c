// matrix_by_matrix -- result = first * second, each cell accumulated by one
// thread in ascending order of the inner index, eight cells of a row at a
// time where the products are batched
#include "linalg.hpp"
#include "lane_blocks.hpp"
#include "product_block.hpp"

#include <algorithm>
#include <memory>

namespace {

using linalg_detail::is_lane_operand;
using linalg_detail::lane_block_count;
using backend = hp_float::backend_type;
constexpr std::uint64_t lanes = lane_products::lanes;

bool is_zero(const hp_float& x) { return x.backend().exponent() == backend::exponent_zero; }
bool is_finite(const hp_float& x) { return is_lane_operand(x) || is_zero(x); }

// Whether adding a zero of either sign leaves the sum's bits as they are: a
// regular sum stays, +0 stays +0 (zeros of opposite signs add to +0), while -0
// would become +0 by a +0. The deflation's factors are mostly zeros, and most
// of their sums are regular or +0 before and after each zero product.
bool unchanged_by_zero(const hp_float& sum) { return is_lane_operand(sum) || (is_zero(sum) && !sum.backend().sign()); }

// Whether acc + a * b leaves acc's bits as they are, so that the operation
// can be left out: a zero times a finite number is exactly a zero (a zero
// times an infinity or a NaN is a NaN, which is formed).
bool adds_nothing(const hp_float& acc, const hp_float& a, const hp_float& b)
{
    const bool zero_product = (is_zero(a) && is_finite(b)) || (is_zero(b) && is_finite(a));
    return zero_product && unchanged_by_zero(acc);
}

// Whether x is plus or minus a power of two.
bool is_power_of_two(const hp_float& x)
{
    if (!is_lane_operand(x))
        return false;
    const limb_product::limb* limbs = x.backend().bits().limbs();
    constexpr limb_product::limb top = limb_product::limb(1) << 63;
    return limbs[limb_product::limb_count - 1] == top &&
           std::all_of(limbs, limbs + limb_product::limb_count - 1, [](limb_product::limb l) { return l == 0; });
}

// acc = acc + a * b with the bits of scalar_ops::multiply_add, leaving out
// what adds nothing. A product by a power of two (the unit diagonal of the
// deflation's factors) that stays in range is exact: it is the other factor
// rescaled, which is the product correctly rounded.
void accumulate(hp_float& acc, const hp_float& a, const hp_float& b)
{
    // The plain build forms every product: it is the reference that the
    // printouts of the fast build are compared with.
    constexpr bool leave_out = SVD_FAST_ARITHMETIC;
    if (leave_out) {
        if (adds_nothing(acc, a, b))
            return;
        const hp_float* scaled = is_power_of_two(b) ? &a : is_power_of_two(a) ? &b : nullptr;
        if (scaled != nullptr && mpfr_ops::detail::product_fits(a, b)) {
            hp_float t = *scaled;
            t.backend().exponent() =
                static_cast<backend::exponent_type>(a.backend().exponent() + b.backend().exponent());
            t.backend().sign() = a.backend().sign() != b.backend().sign();
            scalar_ops::add(acc, acc, t);
            return;
        }
    }
    scalar_ops::multiply_add(acc, a, b);
}

// The cells of the block: rows first_row ... of a (of n columns), columns
// first_column ... of the n x n matrix b, an inner index l = 0 ... n - 1, the
// result's cell (i, j) at (i - first_row, j - first_column).
struct product_shape {
    std::uint64_t n;
    std::uint64_t a_rows;
    std::uint64_t first_row;
    std::uint64_t first_column;
    std::uint64_t rows() const { return a_rows - first_row; }
    std::uint64_t columns() const { return n - first_column; }
};

// result's cell for (i, j) += a[i][l] * b[l][j] for l = 0 ... n - 1, one
// product at a time.
void accumulate_cell(const hp_matrix& a, const hp_matrix& b, const product_shape& shape, hp_matrix& result,
                     std::uint64_t i, std::uint64_t j)
{
    hp_float& cell = result[i - shape.first_row][j - shape.first_column];
    for (std::uint64_t l = 0; l < shape.n; ++l)
        accumulate(cell, a[i][l], b[l][j]);
}

// The same for eight cells of a row at a time: the rows of b converted once
// into blocks of eight columns (from first_column on) and the cells of a
// into broadcast numbers, each where some batch reads it. A product with an
// operand that is no lane operand (the many zeros of the deflation's factors
// among them) is formed on its own, or left out.
struct lane_operands {
    // What a block of b's row or a cell of a holds.
    enum class kind : unsigned char { regular, zeros, other };

    product_shape shape;
    std::uint64_t n;
    std::uint64_t blocks;
    std::unique_ptr<lane_products::lane_numbers[]> second; // (l, c) at l * blocks + c
    std::unique_ptr<kind[]> second_kind;
    std::unique_ptr<lane_products::broadcast_number[]> first; // (i, l) at (i - first_row) * n + l
    std::unique_ptr<kind[]> first_kind;
    std::unique_ptr<std::uint64_t[]> regular_in_column; // of a's rows, per l
    std::unique_ptr<std::uint64_t[]> regular_in_row;    // blocks of b, per l
    std::unique_ptr<std::uint64_t[]> mixed_in_row;      // blocks of b of kind other, per l

    lane_operands(const hp_matrix& a, const hp_matrix& b, const product_shape& s)
        : shape(s), n(s.n), blocks(lane_block_count(s.columns())),
          second(std::make_unique_for_overwrite<lane_products::lane_numbers[]>(n * blocks)),
          second_kind(std::make_unique<kind[]>(n * blocks)),
          first(std::make_unique_for_overwrite<lane_products::broadcast_number[]>(s.rows() * n)),
          first_kind(std::make_unique<kind[]>(s.rows() * n)), regular_in_column(std::make_unique<std::uint64_t[]>(n)),
          regular_in_row(std::make_unique<std::uint64_t[]>(n)), mixed_in_row(std::make_unique<std::uint64_t[]>(n))
    {
        for (std::uint64_t r = 0; r < s.rows(); ++r)
            for (std::uint64_t l = 0; l < n; ++l) {
                const hp_float& x = a[s.first_row + r][l];
                const kind k = is_lane_operand(x) ? kind::regular : is_zero(x) ? kind::zeros : kind::other;
                first_kind[r * n + l] = k;
                regular_in_column[l] += k == kind::regular ? 1 : 0;
            }
        for (std::uint64_t l = 0; l < n; ++l)
            for (std::uint64_t c = 0; c < blocks; ++c) {
                bool regular = true, zeros = true;
                const std::uint64_t from = s.first_column + c * lanes;
                for (std::uint64_t j = from; j < std::min(n, from + lanes); ++j) {
                    regular = regular && is_lane_operand(b[l][j]);
                    zeros = zeros && is_zero(b[l][j]);
                }
                const kind k = regular ? kind::regular : zeros ? kind::zeros : kind::other;
                second_kind[l * blocks + c] = k;
                regular_in_row[l] += k == kind::regular ? 1 : 0;
                mixed_in_row[l] += k == kind::other ? 1 : 0;
            }
    }

    // About the products to form, batched or not, to decide on a parallel
    // region.
    std::uint64_t product_count() const
    {
        std::uint64_t count = 0;
        for (std::uint64_t l = 0; l < n; ++l)
            count += regular_in_column[l] * (regular_in_row[l] + mixed_in_row[l]) * lanes;
        return count;
    }

    // Block c of b's rows, in the team's share of a loop.
    void convert_second(const hp_matrix& b, std::uint64_t c)
    {
        const std::uint64_t l = c / blocks, from = shape.first_column + c % blocks * lanes;
        if (second_kind[c] != kind::regular || regular_in_column[l] == 0)
            return;
        const int count = static_cast<int>(std::min(lanes, n - from));
        const hp_float* values[lanes];
        for (int k = 0; k < count; ++k)
            values[k] = &b[l][from + static_cast<std::uint64_t>(k)];
        lane_products::convert(second[c], values, count);
    }

    // Cell c of a's rows.
    void convert_first(const hp_matrix& a, std::uint64_t c)
    {
        if (first_kind[c] == kind::regular && regular_in_row[c % n] > 0)
            lane_products::convert(first[c], a[shape.first_row + c / n][c % n]);
    }

    // The cells of row r of the result in block c.
    void accumulate_block(const hp_matrix& a, const hp_matrix& b, hp_matrix& result, std::uint64_t r,
                          std::uint64_t c) const
    {
        const std::uint64_t i = shape.first_row + r;
        const std::uint64_t from = shape.first_column + c * lanes;
        const std::uint64_t count = std::min(lanes, n - from);
        hp_float* cells[lanes];
        for (std::uint64_t k = 0; k < count; ++k)
            cells[k] = &result[r][c * lanes + k];
        for (std::uint64_t l = 0; l < n; ++l) {
            const kind f = first_kind[r * n + l];
            const kind s = second_kind[l * blocks + c];
            if (f == kind::regular && s == kind::regular) {
                lane_products::multiply_add(cells, first[r * n + l], second[l * blocks + c], static_cast<int>(count));
                continue;
            }
            // Zeros times finite numbers: only the sums that a zero changes.
            if ((f == kind::zeros && s != kind::other) || (s == kind::zeros && f != kind::other)) {
                for (std::uint64_t k = 0; k < count; ++k)
                    if (!unchanged_by_zero(*cells[k]))
                        scalar_ops::multiply_add(*cells[k], a[i][l], b[l][from + k]);
                continue;
            }
            for (std::uint64_t k = 0; k < count; ++k)
                accumulate(*cells[k], a[i][l], b[l][from + k]);
        }
    }
};

void clear_row(hp_matrix& result, std::uint64_t r, std::uint64_t columns)
{
    result[r].resize(columns);
    for (auto& cell : result[r])
        cell = 0;
}

} // namespace

namespace linalg_detail {

void product_block(const hp_matrix& a, const hp_matrix& b, std::uint64_t first_row, std::uint64_t first_column,
                   hp_matrix& result)
{
    const std::uint64_t n = b.size();
    const product_shape shape{n, a.size(), std::min(first_row, a.size()), std::min(first_column, n)};
    result.resize(shape.rows());
    const std::uint64_t cells = shape.rows() * shape.columns();
    // A row of cells as the step: n^2 products.
    if (!lane_kernels_in_use(n * n)) {
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(cells / 16))
        for (std::uint64_t r = 0; r < shape.rows(); ++r)
            clear_row(result, r, shape.columns());
#pragma omp parallel for collapse(2) schedule(static) if (worth_a_parallel_region(cells * n))
        for (std::uint64_t i = shape.first_row; i < shape.a_rows; ++i)
            for (std::uint64_t j = shape.first_column; j < n; ++j)
                accumulate_cell(a, b, shape, result, i, j);
        return;
    }
    // One region for the conversions and the products: on a busy machine a
    // region costs about as much as a deflation's sparse product.
    // The rows on the calling thread: the result is the next level's matrix,
    // and the later phases run faster on rows from the caller's own heap.
    for (std::uint64_t r = 0; r < shape.rows(); ++r)
        clear_row(result, r, shape.columns());
    lane_operands operands(a, b, shape);
#pragma omp parallel if (worth_a_parallel_region(operands.product_count()))
    {
#pragma omp for schedule(static) nowait
        for (std::uint64_t c = 0; c < n * operands.blocks; ++c)
            operands.convert_second(b, c);
#pragma omp for schedule(static)
        for (std::uint64_t c = 0; c < shape.rows() * n; ++c)
            operands.convert_first(a, c);
        // The cells of the deflation's factors differ widely in their work.
#pragma omp for collapse(2) schedule(dynamic)
        for (std::uint64_t r = 0; r < shape.rows(); ++r)
            for (std::uint64_t c = 0; c < operands.blocks; ++c)
                operands.accumulate_block(a, b, result, r, c);
    }
}

} // namespace linalg_detail

// result[i][j] <- (((0 + p0) + p1) + ...) + p(n-1), accumulated by one thread.
void matrix_by_matrix(hp_matrix first, const hp_matrix& second, hp_matrix& result)
{
    linalg_detail::product_block(first, second, 0, 0, result);
}

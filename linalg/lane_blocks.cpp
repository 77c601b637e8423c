// lane_row, matrix_lanes, subtract_block_multiple --
// the kernels' operands in the lanes of the batched products, and the choice
// to use them
#include "lane_blocks.hpp"
#include "matrix_vector_passes.hpp"
#include "numbers/product_backends.hpp"

#include <algorithm>
#include <memory>

namespace linalg_detail {

// Packs up to eight numbers into one block of lanes so that a single call forms their products,
// and falls back to one product at a time wherever a block or the broadcast factor is not
// available. A lane_row holds the blocks of one row and must be reserved before it is filled;
// matrix_lanes converts blocks of a whole matrix on first request and keeps them. Both record for
// each block whether its numbers are all lane operands, and the subtracting functions choose their
// path by that.
bool lane_kernels_in_use(std::uint64_t products_per_step)
{
#if SVD_FAST_ARITHMETIC
    return products_per_step >= lane_step_products &&
           limb_product::batched_product_backend().batches_on_digits;
#else
    // The plain operators are the reference that the fast arithmetic is
    // compared with; they keep to one product at a time.
    (void)products_per_step;
    return false;
#endif
}

namespace {

constexpr std::uint64_t lanes = lane_products::lanes;

// The lanes of eight (or fewer) numbers, and whether all of them are lane
// operands; the others are left unconverted, since no product reads them.
bool convert_if_regular(lane_products::lane_numbers& x, const hp_float* const values[], int count)
{
    // A single number that is no lane operand rejects the whole block, before x is touched.
    for (int l = 0; l < count; ++l)
        if (!is_lane_operand(*values[l]))
            return false;
    lane_products::convert(x, values, count);
    return true;
}

} // namespace

// Storage only grows, and growing drops the lanes held so far, so the row has to be converted
// afterwards. The fresh flags start as false: a block counts as irregular until convert_block has
// filled it.
void lane_row::reserve(std::uint64_t columns)
{
    const std::uint64_t blocks = lane_block_count(columns);
    if (blocks <= capacity_)
        return;
    blocks_ = std::make_unique_for_overwrite<lane_products::lane_numbers[]>(blocks);
    regular_ = std::make_unique<bool[]>(blocks);
    capacity_ = blocks;
}

// With first = 3, 21 columns and b = 2, from is 19 and count is 2. The block must start inside the
// row, or the unsigned difference wraps. Only entry b is written, so threads may convert different
// blocks at once.
void lane_row::convert_block(const hp_vector& row, std::uint64_t first, std::uint64_t b)
{
    const std::uint64_t from = first + b * lanes;
    const int count = static_cast<int>(std::min(lanes, row.size() - from));
    const hp_float* values[lanes];
    for (int l = 0; l < count; ++l)
        values[l] = &row[from + static_cast<std::uint64_t>(l)];
    regular_[b] = convert_if_regular(blocks_[b], values, count);
}

void lane_row::convert(const hp_vector& row, std::uint64_t first)
{
    // Without this return, size minus first would wrap to a huge block count.
    if (first >= row.size())
        return;
    for (std::uint64_t b = 0; b < lane_block_count(row.size() - first); ++b)
        convert_block(row, first, b);
}

// The pivot's lanes must have been converted from the same first column, since b indexes both. The
// factor must lie outside the block's cells: the single-product loop reads it again after each
// write.
void subtract_block_multiple(hp_vector& row, const hp_vector& pivot_row, const lane_row* pivot, std::uint64_t first,
                             std::uint64_t b, const hp_float& factor,
                             const lane_products::broadcast_number* factor_lanes)
{
    const std::uint64_t from = first + b * lanes;
    const std::uint64_t to = std::min(from + lanes, row.size());
    const lane_products::lane_numbers* block = pivot != nullptr && factor_lanes != nullptr ? pivot->block(b) : nullptr;
    if (block == nullptr) {
        for (std::uint64_t j = from; j < to; ++j)
            scalar_ops::multiply_subtract(row[j], row[j], pivot_row[j], factor);
        return;
    }
    hp_float* results[lanes];
    for (std::uint64_t j = from; j < to; ++j)
        results[j - from] = &row[j];
    lane_products::multiply_subtract(results, *block, *factor_lanes, static_cast<int>(to - from));
}

void subtract_gathered_multiples(hp_float* const d[], const hp_float* const b[], int count, const hp_float& c,
                                 const lane_products::broadcast_number* c_lanes)
{
    lane_products::lane_numbers lanes_of_b;
    if (c_lanes != nullptr && convert_if_regular(lanes_of_b, b, count)) {
        lane_products::multiply_subtract(d, lanes_of_b, *c_lanes, count);
        return;
    }
    for (int l = 0; l < count; ++l)
        scalar_ops::multiply_subtract(*d[l], *d[l], *b[l], c);
}

// In both paths c is read before d overwrites it: the lanes are a full copy, and the loop copies
// each factor.
void subtract_multiples_of_gathered(hp_float* const d[], const hp_float& b, const lane_products::broadcast_number* b_lanes,
                                    const hp_float* const c[], int count)
{
    lane_products::lane_numbers lanes_of_c;
    if (b_lanes != nullptr && convert_if_regular(lanes_of_c, c, count)) {
        lane_products::multiply_subtract(d, *b_lanes, lanes_of_c, count);
        return;
    }
    // c may be d itself.
    for (int l = 0; l < count; ++l) {
        const hp_float f = *c[l];
        scalar_ops::multiply_subtract(*d[l], *d[l], b, f);
    }
}

// For n = 20 there are 2 full blocks per row, the tail starts at column 16 and has 4 columns,
// giving 40 row blocks and 3 * 4 = 12 tail blocks. The value-initialised states must mean
// unconverted.
matrix_lanes::matrix_lanes(const hp_matrix& m)
    : m_(m), n_(m.size()), full_blocks_(n_ / lanes), first_tail_column_(full_blocks_ * lanes),
      tail_columns_(n_ - first_tail_column_),
      row_blocks_(std::make_unique_for_overwrite<lane_products::lane_numbers[]>(n_ * full_blocks_)),
      row_states_(std::make_unique<state[]>(n_ * full_blocks_)),
      tail_blocks_(std::make_unique_for_overwrite<lane_products::lane_numbers[]>(lane_block_count(n_) *
                                                                                  tail_columns_)),
      tail_states_(std::make_unique<state[]>(lane_block_count(n_) * tail_columns_))
{
}

const lane_products::lane_numbers* matrix_lanes::row_block(std::uint64_t r, std::uint64_t j)
{
    // With n = 20, r = 3 and j = 1 this is cell 7, holding columns 8 to 15 of row 3.
    const std::uint64_t cell = r * full_blocks_ + j;
    if (row_states_[cell] == state::unconverted) {
        const hp_float* values[lanes];
        for (std::uint64_t l = 0; l < lanes; ++l)
            values[l] = &m_[r][j * lanes + l];
        // An irregular result is kept too, so the operands are tested once; later changes to the
        // matrix are not picked up.
        row_states_[cell] = convert_if_regular(row_blocks_[cell], values, static_cast<int>(lanes))
                                ? state::regular
                                : state::irregular;
    }
    return row_states_[cell] == state::regular ? &row_blocks_[cell] : nullptr;
}

// Tail columns are gathered downwards, eight rows to a block, and k must be at least
// first_tail_column_. With n = 20, b = 2 and k = 17, cell 9 holds rows 16 to 19.
const lane_products::lane_numbers* matrix_lanes::tail_block(std::uint64_t b, std::uint64_t k)
{
    const std::uint64_t cell = b * tail_columns_ + (k - first_tail_column_);
    if (tail_states_[cell] == state::unconverted) {
        const std::uint64_t from = b * lanes;
        const int count = static_cast<int>(std::min(lanes, n_ - from));
        const hp_float* values[lanes];
        for (int l = 0; l < count; ++l)
            values[l] = &m_[from + static_cast<std::uint64_t>(l)][k];
        tail_states_[cell] = convert_if_regular(tail_blocks_[cell], values, count) ? state::regular : state::irregular;
    }
    return tail_states_[cell] == state::regular ? &tail_blocks_[cell] : nullptr;
}

} // namespace linalg_detail

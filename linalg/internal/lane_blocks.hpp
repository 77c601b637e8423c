// The kernels' operands in the lanes of the batched products (lane_products),
// eight numbers to a block, and the choice to use them. A kernel that shares
// its steps out in blocks of eight (a pass's rows, an elimination's columns)
// converts each block once and hands it to every product that reads it.
//
// The conversions and products here run on the calling thread alone, on the
// share it is given, and give the bits of the scalar operation they name: the
// lanes change the speed, never a result.
#pragma once

#include "linalg.hpp"
#include "numbers/lane_products.hpp"
#include "numbers/mpfr_bridge.hpp"
#include "numbers/scalar_ops.hpp"

#include <cstdint>
#include <memory>

namespace linalg_detail {

// Whether a kernel whose steps form `products_per_step` products each forms
// them eight at a time (lane_products): on the fast arithmetic, where the
// batched path is IFMA, for steps of at least lane_step_products. Every other
// path gives the same bits one product at a time at the speed of the scalar
// operations; a smaller kernel does not ask for the batched path at all, so
// that its choice (a measurement) is not made for a handful of products.
inline constexpr std::uint64_t lane_step_products = 8;
bool lane_kernels_in_use(std::uint64_t products_per_step);

// The blocks of eight columns that `columns` columns fill, the last one
// possibly short.
inline std::uint64_t lane_block_count(std::uint64_t columns)
{
    return (columns + lane_products::lanes - 1) / lane_products::lanes;
}

// Whether x is finite and not zero: the operands that the batched products
// take; the kernels give every other one to the scalar operations, which
// are as fast for them.
inline bool is_lane_operand(const hp_float& x) { return mpfr_bridge::is_regular(x); }

// A row of an elimination's pivot, from a first column on, in blocks of eight
// columns (block b holds columns first + 8 b ...), converted block by block as
// the row is formed, then read by every member of the team. Sized for rows
// of up to `columns` columns.
class lane_row {
public:
    void reserve(std::uint64_t columns);

    // Block b of row from column first on, and whether its columns are all
    // lane operands.
    void convert_block(const hp_vector& row, std::uint64_t first, std::uint64_t b);
    void convert(const hp_vector& row, std::uint64_t first);

    // The block where all its columns are lane operands, else nullptr.
    const lane_products::lane_numbers* block(std::uint64_t b) const
    {
        return regular_[b] ? &blocks_[b] : nullptr;
    }

private:
    std::uint64_t capacity_ = 0;
    std::unique_ptr<lane_products::lane_numbers[]> blocks_;
    std::unique_ptr<bool[]> regular_;
};

// A factor of the rows of an elimination as a broadcast number, converted at
// the first block of its row that a member's share reaches and reused by the
// others: made inside the share's body, so that a row's factor is converted
// at most once per block of cells.
class factor_broadcast {
public:
    // The factor's broadcast number, or nullptr when it is no lane operand.
    const lane_products::broadcast_number* of(const hp_float& factor)
    {
        if (&factor != source_) {
            source_ = &factor;
            regular_ = is_lane_operand(factor);
            if (regular_)
                lane_products::convert(number_, factor);
        }
        return regular_ ? &number_ : nullptr;
    }

private:
    lane_products::broadcast_number number_;
    const hp_float* source_ = nullptr;
    bool regular_ = false;
};

// row[j] = row[j] - pivot_row[j] * factor, with the bits of
// scalar_ops::multiply_subtract(row[j], row[j], pivot_row[j], factor), for the
// columns j of block b of pivot (the pivot row's lanes from column first on;
// nullptr: the scalar operations). factor_lanes is factor's broadcast number
// or nullptr.
void subtract_block_multiple(hp_vector& row, const hp_vector& pivot_row, const lane_row* pivot, std::uint64_t first,
                             std::uint64_t b, const hp_float& factor,
                             const lane_products::broadcast_number* factor_lanes);

// *d[l] = *d[l] - *b[l] * c, with the bits of
// scalar_ops::multiply_subtract(*d[l], *d[l], *b[l], c), for l < count
// (count <= 8): operands gathered from a column, converted here, eight
// products at once where all of them and c are lane operands (c_lanes is c's
// broadcast number or nullptr), else one at a time.
void subtract_gathered_multiples(hp_float* const d[], const hp_float* const b[], int count, const hp_float& c,
                                 const lane_products::broadcast_number* c_lanes);

// The same with the product's operands the other way round, b * c[l]:
// scalar_ops::multiply_subtract(*d[l], *d[l], b, *c[l]).
void subtract_multiples_of_gathered(hp_float* const d[], const hp_float& b, const lane_products::broadcast_number* b_lanes,
                                    const hp_float* const c[], int count);

} // namespace linalg_detail

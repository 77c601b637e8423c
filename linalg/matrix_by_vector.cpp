// matrix_by_vector -- y = m x, each row accumulated by one thread; the passes
// of a work team over a fixed matrix, each row's products formed eight
// columns at a time and summed in index order by one member
#include "linalg.hpp"
#include "matrix_vector_passes.hpp"

#include <algorithm>
#include <omp.h>

namespace {

void product_row(const hp_matrix& m, const hp_vector& x, hp_vector& y, std::uint64_t r)
{
    const std::uint64_t n = m.size();
    hp_float sum = 0;
    for (std::uint64_t k = 0; k < n; ++k)
        scalar_ops::multiply_add(sum, m[r][k], x[k]);
    y[r] = sum;
}

} // namespace

void matrix_by_vector(const hp_matrix& m, const hp_vector& x, hp_vector& y)
{
    const std::uint64_t n = m.size();
    y.resize(n);
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(n * n))
    for (std::uint64_t r = 0; r < n; ++r)
        product_row(m, x, y, r);
}

namespace linalg_detail {

matrix_vector_passes::matrix_vector_passes(const hp_matrix& m, matrix_lanes& lanes)
    : m_(m), lanes_(lanes), n_(m.size()), full_blocks_(n_ / lane_products::lanes),
      first_tail_column_(lanes.first_tail_column()), tail_columns_(n_ - first_tail_column_),
      row_blocks_(lane_block_count(n_)), tail_cells_(row_blocks_ * tail_columns_),
      tail_formed_(std::make_unique<count[]>(row_blocks_)), summed_(std::make_unique<count[]>(full_blocks_)),
      own_products_(static_cast<std::size_t>(omp_get_max_threads()))
{
    for (converted_vector& x : x_) {
        x.blocks = std::make_unique_for_overwrite<lane_products::padded_lane_numbers[]>(full_blocks_);
        x.block_regular = std::make_unique<bool[]>(full_blocks_);
        x.tail = std::make_unique_for_overwrite<lane_products::broadcast_number[]>(tail_columns_);
        x.tail_regular = std::make_unique<bool[]>(tail_columns_);
    }
}

namespace {

// Block j of eight components of v into x, and whether they are all lane
// operands.
bool convert_components(lane_products::padded_lane_numbers& x, const hp_vector& v, std::uint64_t j)
{
    const std::uint64_t from = j * lane_products::lanes;
    const hp_float* values[lane_products::lanes];
    for (int l = 0; l < lane_products::lanes; ++l) {
        values[l] = &v[from + static_cast<std::uint64_t>(l)];
        if (!is_lane_operand(*values[l]))
            return false;
    }
    lane_products::convert(x, values);
    return true;
}

} // namespace

void matrix_vector_passes::convert_x(const hp_vector& x, std::uint64_t pass, std::uint64_t begin, std::uint64_t end)
{
    converted_vector& to = x_[pass % 2];
    for (std::uint64_t u = begin; u < end; ++u) {
        if (u < full_blocks_) {
            to.block_regular[u] = convert_components(to.blocks[u], x, u);
            continue;
        }
        const std::uint64_t t = u - full_blocks_;
        const hp_float& v = x[first_tail_column_ + t];
        to.tail_regular[t] = is_lane_operand(v);
        if (to.tail_regular[t])
            lane_products::convert(to.tail[t], v);
    }
}

void matrix_vector_passes::form_tail_cells(const hp_vector& x, hp_matrix& products, std::uint64_t pass, bool lanes,
                                           std::uint64_t begin, std::uint64_t end)
{
    const converted_vector& cx = x_[pass % 2];
    std::uint64_t c = begin;
    while (c < end) {
        // The cells of one block of rows.
        const std::uint64_t b = c / tail_columns_;
        const std::uint64_t stop = std::min(end, (b + 1) * tail_columns_);
        const std::uint64_t first_row = b * lane_products::lanes;
        const std::uint64_t rows = std::min<std::uint64_t>(lane_products::lanes, n_ - first_row);
        const std::uint64_t cells = stop - c;
        for (; c < stop; ++c) {
            const std::uint64_t t = c % tail_columns_;
            const std::uint64_t k = first_tail_column_ + t;
            const lane_products::lane_numbers* column = lanes && cx.tail_regular[t] ? lanes_.tail_block(b, k) : nullptr;
            if (column == nullptr) {
                for (std::uint64_t r = first_row; r < first_row + rows; ++r)
                    scalar_ops::multiply(products[r][k], m_[r][k], x[k]);
                continue;
            }
            hp_float* results[lane_products::lanes];
            for (std::uint64_t l = 0; l < rows; ++l)
                results[l] = &products[first_row + l][k];
            lane_products::multiply(results, *column, cx.tail[t], static_cast<int>(rows));
        }
        // Release publishes these products; the acquire of the row's sum sees
        // every member's.
        tail_formed_[b].value.fetch_add(cells, std::memory_order_release);
    }
}

// The products of the full column blocks of row r into row_products, eight
// columns to a batch where the lanes are in use.
void matrix_vector_passes::form_full_block_products(const hp_vector& x, hp_vector& row_products, std::uint64_t r,
                                                    std::uint64_t pass, bool lanes)
{
    const converted_vector& cx = x_[pass % 2];
    for (std::uint64_t j = 0; j < full_blocks_; ++j) {
        const std::uint64_t from = j * lane_products::lanes;
        const lane_products::lane_numbers* block = lanes && cx.block_regular[j] ? lanes_.row_block(r, j) : nullptr;
        if (block == nullptr) {
            for (std::uint64_t k = from; k < from + lane_products::lanes; ++k)
                scalar_ops::multiply(row_products[k], m_[r][k], x[k]);
            continue;
        }
        hp_float* results[lane_products::lanes];
        for (int l = 0; l < lane_products::lanes; ++l)
            results[l] = &row_products[from + static_cast<std::uint64_t>(l)];
        lane_products::multiply(results, *block, cx.blocks[j]);
    }
}

// y[r], just summed, converted for the next pass: as a broadcast number in the
// tail columns, else with the other rows of its block of eight, by the member
// that sums the block's last row.
void matrix_vector_passes::convert_component(const hp_vector& y, std::uint64_t r, std::uint64_t pass, bool lanes)
{
    converted_vector& next = x_[(pass + 1) % 2];
    if (r >= first_tail_column_) {
        const std::uint64_t t = r - first_tail_column_;
        next.tail_regular[t] = lanes && is_lane_operand(y[r]);
        if (next.tail_regular[t])
            lane_products::convert(next.tail[t], y[r]);
        return;
    }
    // Acquire and release pass every other row of the block on to the
    // member that converts it.
    const std::uint64_t b = r / lane_products::lanes;
    if (summed_[b].value.fetch_add(1, std::memory_order_acq_rel) + 1 == lane_products::lanes * (pass + 1))
        next.block_regular[b] = lanes && convert_components(next.blocks[b], y, b);
}

void matrix_vector_passes::form_and_sum_rows(const hp_vector& x, hp_matrix& products, hp_vector& y,
                                             std::uint64_t pass, bool lanes, std::uint64_t begin, std::uint64_t end)
{
    // The full blocks' products in the member's own row: written and read
    // within one unit, it stays in the member's cache, where a row of
    // products, taken by other members in other passes, would be fetched
    // from theirs before each write.
    const auto member = static_cast<std::size_t>(omp_get_thread_num());
    hp_vector* own = member < own_products_.size() ? &own_products_[member] : nullptr;
    if (own != nullptr && own->size() < first_tail_column_)
        own->resize(first_tail_column_);
    for (std::uint64_t r = begin; r < end; ++r) {
        hp_vector& row_products = own != nullptr ? *own : products[r];
        form_full_block_products(x, row_products, r, pass, lanes);
        if (tail_columns_ > 0) {
            const std::atomic<std::uint64_t>& formed = tail_formed_[r / lane_products::lanes].value;
            const std::uint64_t complete = tail_columns_ * (pass + 1);
            spin_until([&] { return formed.load(std::memory_order_acquire) == complete; });
        }
        // The additions of product_row, on the products rounded beforehand.
        hp_float sum = 0;
        for (std::uint64_t k = 0; k < first_tail_column_; ++k)
            scalar_ops::add(sum, sum, row_products[k]);
        for (std::uint64_t k = first_tail_column_; k < n_; ++k)
            scalar_ops::add(sum, sum, products[r][k]);
        y[r] = sum;
        convert_component(y, r, pass, lanes);
    }
}

} // namespace linalg_detail

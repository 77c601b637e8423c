// matrix_by_vector -- y = m x, each row accumulated by one thread; the passes
// of a work team over a fixed matrix, its products formed eight rows at a
// time, each row then summed in index order by one thread
#include "linalg.hpp"
#include "team_kernels.hpp"

#include <algorithm>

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

namespace {

void wait_a_moment()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

matrix_vector_passes::matrix_vector_passes(const hp_matrix& m, matrix_lanes& lanes)
    : m_(m), lanes_(lanes), n_(m.size()), row_blocks_(lane_block_count(n_)),
      first_row_in_row_cells_(lanes.first_row_in_row_cells()),
      column_blocks_(lane_block_count(first_row_in_row_cells_)), x_blocks_(lane_block_count(n_)),
      row_cells_((n_ - first_row_in_row_cells_) * x_blocks_), formed_(std::make_unique<count[]>(row_blocks_))
{
    for (converted_vector& x : x_) {
        x.numbers = std::make_unique_for_overwrite<lane_products::broadcast_number[]>(n_);
        x.regular = std::make_unique<bool[]>(n_);
        if (row_cells_ > 0) {
            x.blocks = std::make_unique_for_overwrite<lane_products::lane_numbers[]>(x_blocks_);
            x.block_regular = std::make_unique<bool[]>(x_blocks_);
        }
    }
    if (row_cells_ > 0)
        summed_ = std::make_unique<count[]>(x_blocks_);
}

namespace {

// Block j of eight components of v into x, and whether they are all lane
// operands.
bool convert_components(lane_products::lane_numbers& x, const hp_vector& v, std::uint64_t j)
{
    const std::uint64_t from = j * lane_products::lanes;
    const int count = static_cast<int>(std::min<std::uint64_t>(lane_products::lanes, v.size() - from));
    const hp_float* values[lane_products::lanes];
    for (int l = 0; l < count; ++l) {
        values[l] = &v[from + static_cast<std::uint64_t>(l)];
        if (!is_lane_operand(*values[l]))
            return false;
    }
    lane_products::convert(x, values, count);
    return true;
}

} // namespace

void matrix_vector_passes::convert_x(const hp_vector& x, std::uint64_t pass, std::uint64_t begin, std::uint64_t end)
{
    converted_vector& to = x_[pass % 2];
    for (std::uint64_t u = begin; u < end; ++u) {
        if (u >= n_) {
            const std::uint64_t j = u - n_;
            to.block_regular[j] = convert_components(to.blocks[j], x, j);
            continue;
        }
        to.regular[u] = is_lane_operand(x[u]);
        if (to.regular[u])
            lane_products::convert(to.numbers[u], x[u]);
    }
}

void matrix_vector_passes::form_products(const hp_vector& x, hp_matrix& products, std::uint64_t pass, bool lanes,
                                         std::uint64_t begin, std::uint64_t end)
{
    const std::uint64_t n = n_;
    // The row cells first: the sums of their rows, whose cells all have to be
    // formed before the first of them, then wait for nothing at the end.
    if (begin < row_cells_) {
        form_row_cells(x, products, pass, lanes, begin, std::min(end, row_cells_));
        if (end <= row_cells_)
            return;
        begin = row_cells_;
    }
    begin -= row_cells_;
    end -= row_cells_;
    const converted_vector& cx = x_[pass % 2];
    std::uint64_t c = begin;
    while (c < end) {
        // The cells of one block of rows.
        const std::uint64_t b = c / n;
        const std::uint64_t stop = std::min(end, (b + 1) * n);
        const std::uint64_t first_row = b * lane_products::lanes;
        const std::uint64_t rows = std::min<std::uint64_t>(lane_products::lanes, first_row_in_row_cells_ - first_row);
        const std::uint64_t cells = stop - c;
        for (; c < stop; ++c) {
            const std::uint64_t k = c % n;
            const lane_products::lane_numbers* column = lanes && cx.regular[k] ? lanes_.block(b, k) : nullptr;
            if (column == nullptr) {
                for (std::uint64_t r = first_row; r < first_row + rows; ++r)
                    scalar_ops::multiply(products[r][k], m_[r][k], x[k]);
                continue;
            }
            hp_float* results[lane_products::lanes];
            for (std::uint64_t l = 0; l < rows; ++l)
                results[l] = &products[first_row + l][k];
            lane_products::multiply(results, *column, cx.numbers[k], static_cast<int>(rows));
        }
        // Release publishes these products; the acquire of the row's sum sees
        // every member's.
        formed_[b].value.fetch_add(cells, std::memory_order_release);
    }
}

void matrix_vector_passes::form_row_cells(const hp_vector& x, hp_matrix& products, std::uint64_t pass, bool lanes,
                                          std::uint64_t begin, std::uint64_t end)
{
    const converted_vector& cx = x_[pass % 2];
    for (std::uint64_t c = begin; c < end; ++c) {
        const std::uint64_t r = first_row_in_row_cells_ + c / x_blocks_;
        const std::uint64_t j = c % x_blocks_;
        const std::uint64_t from = j * lane_products::lanes;
        const std::uint64_t to = std::min<std::uint64_t>(from + lane_products::lanes, n_);
        const lane_products::lane_numbers* row = lanes && cx.block_regular[j] ? lanes_.row_block(r, j) : nullptr;
        if (row == nullptr) {
            for (std::uint64_t k = from; k < to; ++k)
                scalar_ops::multiply(products[r][k], m_[r][k], x[k]);
            continue;
        }
        hp_float* results[lane_products::lanes];
        for (std::uint64_t k = from; k < to; ++k)
            results[k - from] = &products[r][k];
        lane_products::multiply(results, *row, cx.blocks[j], static_cast<int>(to - from));
    }
    if (end > begin)
        formed_[column_blocks_].value.fetch_add(end - begin, std::memory_order_release);
}

void matrix_vector_passes::sum_rows(const hp_matrix& products, hp_vector& y, std::uint64_t pass, bool lanes,
                                    std::uint64_t begin, std::uint64_t end)
{
    converted_vector& next = x_[(pass + 1) % 2];
    for (std::uint64_t r = begin; r < end; ++r) {
        const std::uint64_t b = r / lane_products::lanes;
        const std::atomic<std::uint64_t>& formed = formed_[b].value;
        const std::uint64_t complete = cells_of_block(b) * (pass + 1);
        while (formed.load(std::memory_order_acquire) != complete)
            wait_a_moment();
        // The additions of product_row, on the products rounded beforehand.
        hp_float sum = 0;
        for (const hp_float& p : products[r])
            scalar_ops::add(sum, sum, p);
        y[r] = sum;
        if (lanes) {
            next.regular[r] = is_lane_operand(y[r]);
            if (next.regular[r])
                lane_products::convert(next.numbers[r], y[r]);
        }
        if (row_cells_ == 0)
            continue;
        // The member that sums the last row of a block of eight converts it;
        // acquire and release pass every other row of the block on to it.
        const std::uint64_t rows = std::min<std::uint64_t>(lane_products::lanes, n_ - b * lane_products::lanes);
        if (summed_[b].value.fetch_add(1, std::memory_order_acq_rel) + 1 == rows * (pass + 1) && lanes)
            next.block_regular[b] = convert_components(next.blocks[b], y, b);
    }
}

} // namespace linalg_detail

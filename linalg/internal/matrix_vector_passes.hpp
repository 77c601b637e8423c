// The passes y = m x of the power iteration, formed by a work team in one
// parallel region, over one fixed matrix whose lanes (matrix_lanes) outlive
// the region. Each y has the bits of matrix_by_vector.
#pragma once

#include "lane_blocks.hpp"
#include "linalg.hpp"
#include "parallel.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace linalg_detail {

// m in lanes for the passes, in two kinds of blocks of eight numbers: the
// row blocks (r, j), columns 8 j ... 8 j + 7 of row r, for the full blocks of
// eight columns (j < n / 8), and the tail blocks (b, k), rows 8 b ... 8 b + 7
// of column k, for the n % 8 columns after them, so that a short block of
// columns does not take a whole batch in every row. Each block is converted
// by the pass that first uses it. A pass hands every block to one member,
// and the passes are apart by barriers, so no two threads touch a block at
// once.
class matrix_lanes {
public:
    explicit matrix_lanes(const hp_matrix& m);

    // The first column in tail blocks: 8 (n / 8).
    std::uint64_t first_tail_column() const { return first_tail_column_; }

    // Row block (r, j) where its numbers are all lane operands, else nullptr.
    const lane_products::lane_numbers* row_block(std::uint64_t r, std::uint64_t j);
    // Tail block (b, k), k >= first_tail_column(), where its numbers are all
    // lane operands, else nullptr.
    const lane_products::lane_numbers* tail_block(std::uint64_t b, std::uint64_t k);

private:
    enum class state : unsigned char { unconverted, regular, irregular };
    const hp_matrix& m_;
    std::uint64_t n_;
    std::uint64_t full_blocks_;       // of eight columns in a row
    std::uint64_t first_tail_column_;
    std::uint64_t tail_columns_;
    std::unique_ptr<lane_products::lane_numbers[]> row_blocks_;
    std::unique_ptr<state[]> row_states_;
    std::unique_ptr<lane_products::lane_numbers[]> tail_blocks_;
    std::unique_ptr<state[]> tail_states_;
};

// One run of passes in a region. Each pass is one share of the team's, with
// no barrier in it (where x is new to the lanes, its conversion comes first,
// with a barrier after it):
//  - first the tail cells, the products m[r][k] * x[k] of a tail block and
//    x[k], counted per block of eight rows as they are formed;
//  - then the rows, one to a unit: the member that takes row r forms its
//    products of the full column blocks, eight columns to a batch, then waits
//    until the tail cells of its rows are complete (all of them have been
//    handed out before the first row is, so the wait ends), sums the row in
//    index order and converts y[r] at once for the next pass: as a broadcast
//    number in the tail columns, else as part of a block of eight
//    components, converted by the member that sums the block's last row.
// A row's products and its sum stay with one member, in its caches: products
// handed out in cells of eight rows of a column would be summed by other
// members, which would fetch them from the caches of others.
// y has the bits of matrix_by_vector, and a pass ends with the caller's
// barrier, which makes the whole of y visible.
class matrix_vector_passes {
public:
    matrix_vector_passes(const hp_matrix& m, matrix_lanes& lanes);

    // Every member calls it for pass `pass` (0, 1, 2, ... over this object's
    // life). x_from_last_pass: x is, unscaled, the y of this object's
    // previous pass, whose conversion that pass made. products has the shape
    // of m (scratch for the products), y its rows. summed(first, end) is called for the rows
    // [first, end) that this member summed, once they are in y.
    template <class Summed>
    void pass(work_team& team, const hp_vector& x, bool x_from_last_pass, hp_matrix& products, hp_vector& y,
              std::uint64_t pass, Summed&& summed)
    {
        const bool lanes = lane_kernels_in_use(n_ * n_);
        if (lanes && !x_from_last_pass) {
            team.share(full_blocks_ + tail_columns_,
                       [&](std::uint64_t begin, std::uint64_t end) { convert_x(x, pass, begin, end); });
            team.wait();
        }
        team.share(tail_cells_ + n_, [&](std::uint64_t begin, std::uint64_t end) {
            if (begin < tail_cells_) {
                form_tail_cells(x, products, pass, lanes, begin, std::min(end, tail_cells_));
                if (end <= tail_cells_)
                    return;
                begin = tail_cells_;
            }
            begin -= tail_cells_;
            end -= tail_cells_;
            form_and_sum_rows(x, products, y, pass, lanes, begin, end);
            summed(begin, end);
        });
    }

private:
    void convert_x(const hp_vector& x, std::uint64_t pass, std::uint64_t begin, std::uint64_t end);
    void form_tail_cells(const hp_vector& x, hp_matrix& products, std::uint64_t pass, bool lanes,
                         std::uint64_t begin, std::uint64_t end);
    void form_and_sum_rows(const hp_vector& x, hp_matrix& products, hp_vector& y, std::uint64_t pass, bool lanes,
                           std::uint64_t begin, std::uint64_t end);
    void form_full_block_products(const hp_vector& x, hp_vector& row_products, std::uint64_t r, std::uint64_t pass,
                                  bool lanes);
    void convert_component(const hp_vector& y, std::uint64_t r, std::uint64_t pass, bool lanes);

    struct alignas(64) count {
        std::atomic<std::uint64_t> value{0};
    };
    // x of the passes of each parity, its full blocks of eight components in
    // lanes and its tail components as broadcast numbers: pass p reads set
    // p % 2 and converts its y into the other.
    struct converted_vector {
        std::unique_ptr<lane_products::padded_lane_numbers[]> blocks; // shared by every row
        std::unique_ptr<bool[]> block_regular;
        std::unique_ptr<lane_products::broadcast_number[]> tail;
        std::unique_ptr<bool[]> tail_regular;
    };

    const hp_matrix& m_;
    matrix_lanes& lanes_;
    std::uint64_t n_;
    std::uint64_t full_blocks_;   // of eight columns
    std::uint64_t first_tail_column_;
    std::uint64_t tail_columns_;
    std::uint64_t row_blocks_;    // blocks of eight rows, the last possibly short
    std::uint64_t tail_cells_;    // of a pass: row_blocks_ * tail_columns_
    std::unique_ptr<count[]> tail_formed_; // tail cells formed per block of rows, over all passes
    std::unique_ptr<count[]> summed_;      // rows summed per full block of eight, over all passes
    converted_vector x_[2];
    // Per thread of a region of at most omp_get_max_threads() at construction:
    // the products of the full blocks of the row it sums.
    std::vector<hp_vector> own_products_;
};

} // namespace linalg_detail

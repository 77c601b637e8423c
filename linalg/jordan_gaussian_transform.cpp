// jordan_gaussian_transform -- null vector with unit last component by
// Gauss-Jordan elimination of the first n - 1 columns
#include "kernel_teams.hpp"
#include "linalg.hpp"
#include "numbers.hpp"
#include "team_elimination.hpp"
#include "numbers/scalar_ops.hpp"

#include <algorithm>
#include <utility>

namespace linalg_detail {

namespace {

// Row i + 1 is the pivot row of a later step.
bool has_next_pivot_row(std::uint64_t i, std::uint64_t n) { return i + 2 < n; }

} // namespace

// Thread 0, before the first barrier of a run: what the first step reads of
// row 1, and the lanes sized for rows of n columns where they are in use.
void team_elimination::prepare(const hp_matrix& m)
{
    const std::uint64_t n = m.size();
    if (has_next_pivot_row(0, n))
        next_[0] = {m[1][0], m[1][1]};
    // Steps of average size decide, as they size the team.
    lanes_ = lane_kernels_in_use((n - 1) * n / 2);
    if (!lanes_)
        return;
    for (lane_row& row : pivot_lanes_)
        row.reserve(n);
    if (lane_block_count(n) > pieces_capacity_) {
        pieces_capacity_ = lane_block_count(n);
        pieces_formed_ = std::make_unique<std::atomic<std::uint64_t>[]>(pieces_capacity_);
    }
}

// Row 0 divided by its pivot, unless that is 0 or 1, and converted into the
// lanes of step 0, by the whole team, with a barrier after it.
void team_elimination::normalise_first_row(hp_matrix& m, const hp_float& first_pivot)
{
    const bool divide = !(first_pivot == 1);
    if (first_pivot == 0 || !(divide || lanes_))
        return;
    hp_vector& row = m[0];
    pivot_quotients by_pivot(first_pivot);
    form_row_by_blocks(team_, row, 0, 1, pivot_lanes(0), [&](std::uint64_t first, std::uint64_t last) {
        if (divide)
            by_pivot.divide(&row[first], &row[first], last - first);
    });
    team_.wait();
}

void team_elimination::run(hp_matrix& m)
{
    const std::uint64_t n = m.size();
    if (n < 2)
        return;
    // Taken by every thread before the barrier, so before row 0 changes: the
    // copy keeps dividing the later columns by the old pivot after m[0][0]
    // has become 1.
    const hp_float first_pivot = m[0][0];
    if (omp_get_thread_num() == 0)
        prepare(m);
    team_.wait();
    normalise_first_row(m, first_pivot);

    bool pivot_is_zero = first_pivot == 0;
    // The step whose pivot column still waits for its last writes, if any.
    bool column_pending = false;
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
        if (pivot_is_zero) {
            if (column_pending)
                clear_pivot_column(m, i - 1);
            column_pending = false;
            if (omp_get_thread_num() == 0)
                replace_zero_pivot(m, i);
            team_.wait();
            const exchange_outcome& outcome = outcomes_[i % 2];
            if (outcome.step_skipped) {
                pivot_is_zero = outcome.next_pivot_is_zero;
                continue;
            }
        }
        eliminate(m, i, column_pending);
        column_pending = true;
        team_.wait();
        pivot_is_zero = has_next_pivot_row(i, n) && next_pivot_is_zero_[i % 2];
    }
    if (column_pending) {
        clear_pivot_column(m, n - 2);
        team_.wait();
    }
}

// One thread, the others waiting: exchanges the zero pivot row i with row
// i + 1, or with the first row below it whose column i is not zero, and
// normalises the exchanged row. With no such row, column i needs no
// elimination: step i is skipped and row i + 1 is made ready for step i + 1.
void team_elimination::replace_zero_pivot(hp_matrix& m, std::uint64_t i)
{
    const std::uint64_t n = m.size();
    exchange_outcome& outcome = outcomes_[i % 2];
    const std::uint64_t k = row_for_zero_pivot(m, i);
    outcome.step_skipped = k == n;
    if (outcome.step_skipped) {
        if (!has_next_pivot_row(i, n))
            return;
        const hp_float p = m[i + 1][i + 1];
        outcome.next_pivot_is_zero = p == 0;
        if (!outcome.next_pivot_is_zero && !(p == 1))
            scalar_ops::divide(&m[i + 1][i + 1], &m[i + 1][i + 1], scalar_ops::divisor(p), m[i + 1].size() - i - 1);
        if (lane_row* lanes = pivot_lanes(i + 1))
            lanes->convert(m[i + 1], i + 2);
        if (has_next_pivot_row(i + 1, n))
            next_[(i + 1) % 2] = {m[i + 2][i + 1], m[i + 2][i + 2]};
        return;
    }
    // The columns before i hold zeros in both rows after the earlier steps.
    for (std::uint64_t j = i; j < m[i].size(); ++j)
        std::swap(m[i][j], m[k][j]);
    const hp_float p = m[i][i];
    if (!(p == 1))
        scalar_ops::divide(&m[i][i], &m[i][i], scalar_ops::divisor(p), m[i].size() - i);
    if (lane_row* lanes = pivot_lanes(i))
        lanes->convert(m[i], i + 1);
    if (has_next_pivot_row(i, n))
        next_[i % 2] = {m[i + 1][i], m[i + 1][i + 1]};
}

// The rows that step i eliminates by cells: every row but the pivot row i and,
// while it is the pivot row of a later step, row i + 1.
struct eliminated_rows {
    std::uint64_t count;
    std::uint64_t skipped; // 1 or 2 rows from i on

    eliminated_rows(std::uint64_t i, std::uint64_t n, bool split_next)
        : count(n - 1 - (split_next ? 1 : 0)), skipped(split_next ? 2 : 1), pivot_(i)
    {
    }

    std::uint64_t row(std::uint64_t r) const { return r < pivot_ ? r : r + skipped; }

private:
    std::uint64_t pivot_;
};

// The calling thread's share of step i, row i being a normalised pivot row:
// first row i + 1, while it is the pivot row of a later step (the step after
// cannot start without it), then the pivot column of step i - 1 where it is
// pending, then the cells of columns i + 1 on of the other eliminated rows,
// eight columns of a row to a unit. Column i of the eliminated rows holds
// their factors, which every cell of the row reads; clear_pivot_column
// updates it after the step's barrier.
void team_elimination::eliminate(hp_matrix& m, std::uint64_t i, bool column_pending)
{
    const std::uint64_t n = m.size();
    const hp_vector& pivot_row = m[i];
    const bool split_next = has_next_pivot_row(i, n);
    if (split_next)
        form_next_pivot_row(m, i);
    if (column_pending)
        clear_pivot_column(m, i - 1);
    const eliminated_rows rows(i, n, split_next);
    const std::uint64_t blocks = lane_block_count(n - 1 - i); // of columns i + 1 on
    const bool snapshot_next = has_next_pivot_row(i + 1, n);
    const lane_row* lanes = pivot_lanes(i);
    team_.share(rows.count * blocks, [&](std::uint64_t begin, std::uint64_t end) {
        factor_broadcast factor;
        for (std::uint64_t c = begin; c < end; ++c) {
            const std::uint64_t k = rows.row(c / blocks);
            const std::uint64_t b = c % blocks;
            hp_vector& row = m[k];
            subtract_block_multiple(row, pivot_row, lanes, i + 1, b, row[i],
                                    lanes != nullptr ? factor.of(row[i]) : nullptr);
            // Block 0 holds columns i + 1 and i + 2.
            if (snapshot_next && k == i + 2 && b == 0)
                next_[(i + 1) % 2] = {row[i + 1], row[i + 2]};
        }
    });
}

// Columns i and i + 1 of row i + 1 in step i, with p the new pivot that
// every member has formed: the pivot's cell takes the operation that formed p,
// and whether p is zero is told to the next step.
void team_elimination::form_next_pivot(hp_matrix& m, std::uint64_t i, const hp_float& p, bool normalise)
{
    const hp_vector& pivot_row = m[i];
    hp_vector& row = m[i + 1];
    const hp_float& factor = next_[i % 2].factor;
    for (std::uint64_t j = i; j < i + 2; ++j) {
        scalar_ops::multiply_subtract(row[j], row[j], pivot_row[j], factor);
        if (normalise && j > i)
            scalar_ops::divide(row[j], row[j], p);
    }
    next_pivot_is_zero_[i % 2] = p == 0;
}

// Columns [from, from + count) of row i + 1 in step i, count <= 8: the
// products eight at a time with the pivot row's columns gathered (its lanes
// start a column earlier), then the quotients by the new pivot where normalise.
void team_elimination::form_next_pivot_row_piece(hp_matrix& m, std::uint64_t i, std::uint64_t from,
                                                 std::uint64_t count, bool normalise, pivot_quotients& by_pivot,
                                                 factor_broadcast& factor)
{
    if (count == 0)
        return;
    const hp_vector& pivot_row = m[i];
    hp_vector& row = m[i + 1];
    const hp_float& row_factor = next_[i % 2].factor;
    hp_float* cells[lane_products::lanes];
    const hp_float* pivots[lane_products::lanes];
    for (std::uint64_t l = 0; l < count; ++l) {
        cells[l] = &row[from + l];
        pivots[l] = &pivot_row[from + l];
    }
    subtract_gathered_multiples(cells, pivots, static_cast<int>(count), row_factor,
                                lanes_ ? factor.of(row_factor) : nullptr);
    if (normalise)
        by_pivot.divide(&row[from], &row[from], count);
}

// The calling thread's share of row i + 1 in step i: its columns i and i + 1
// as one unit, then blocks of eight columns from i + 2 on, each eliminated
// eight products at a time, divided by the new pivot and converted into the
// lanes of step i + 1. Where a block's divisions would outlast the members'
// shares of the whole step (the late steps of a large team), a block is
// formed in two pieces of four columns, and the member that completes the
// second converts it. A member forms the new pivot m[i + 1][i + 1] itself,
// with the operation that the cell takes, once it has a unit of the row; the
// member of the first unit tells whether it is zero.
void team_elimination::form_next_pivot_row(hp_matrix& m, std::uint64_t i)
{
    // The cost of a block of the row in batches of eight products, against
    // one batch for a block of the other rows: with the lanes, its products,
    // its quotients by the pivot's divisor and about as much again for
    // forming that divisor; without them, its divisions one at a time, which
    // the split takes for ten batches.
    const std::uint64_t block_units = lanes_ ? 1 + 1 + 2 : 10 + 1;
    const std::uint64_t n = m.size();
    const hp_vector& pivot_row = m[i];
    hp_vector& row = m[i + 1];
    const next_pivot_row& next = next_[i % 2];
    const std::uint64_t size = row.size();
    const std::uint64_t first = i + 2; // of the lanes of step i + 1
    const std::uint64_t blocks = lane_block_count(size - first);
    const std::uint64_t cell_units = (n - 2) * lane_block_count(n - 1 - i);
    const auto team = static_cast<std::uint64_t>(team_.size());
    const std::uint64_t pieces = block_units * team > cell_units + block_units * blocks ? pieces_per_block : 1;
    const std::uint64_t piece = lane_products::lanes / pieces;
    lane_row* next_lanes = pivot_lanes(i + 1);
    bool formed = false;
    hp_float p;
    bool normalise = false;
    pivot_quotients by_pivot(p);
    team_.share(1 + pieces * blocks, [&](std::uint64_t begin, std::uint64_t end) {
        if (!formed) {
            scalar_ops::multiply_subtract(p, next.pivot, pivot_row[i + 1], next.factor);
            normalise = !(p == 0) && !(p == 1);
            formed = true;
        }
        factor_broadcast factor;
        for (std::uint64_t u = begin; u < end; ++u) {
            if (u == 0) {
                form_next_pivot(m, i, p, normalise);
                continue;
            }
            const std::uint64_t b = (u - 1) / pieces;
            const std::uint64_t from = first + (u - 1) * piece;
            form_next_pivot_row_piece(m, i, from, from < size ? std::min(piece, size - from) : 0, normalise,
                                      by_pivot, factor);
            // A block in pieces takes pieces_per_block counts a step; the last
            // of them sees the other pieces' cells.
            if (next_lanes != nullptr &&
                (pieces == 1 ||
                 pieces_formed_[b].fetch_add(1, std::memory_order_acq_rel) % pieces_per_block == pieces_per_block - 1))
                next_lanes->convert_block(row, first, b);
        }
    });
}

// The calling thread's share of the pivot column of step i, once every cell of
// the step has read its factor: m[k][i] - m[i][i] m[k][i] for each eliminated
// row, the same operation as for the other cells of the row, eight rows at a
// time. No step after i
// reads or writes column i, so this runs beside the next step.
void team_elimination::clear_pivot_column(hp_matrix& m, std::uint64_t i)
{
    const std::uint64_t n = m.size();
    const eliminated_rows rows(i, n, has_next_pivot_row(i, n));
    const hp_float& pivot = m[i][i];
    // Eight rows to a unit, their cells converted into lanes before they
    // change; the pivot as a broadcast number once per share.
    constexpr std::uint64_t lanes = lane_products::lanes;
    team_.share(lane_block_count(rows.count), [&](std::uint64_t begin, std::uint64_t end) {
        factor_broadcast p;
        const lane_products::broadcast_number* pivot_lanes = lanes_ ? p.of(pivot) : nullptr;
        for (std::uint64_t u = begin; u < end; ++u) {
            hp_float* cells[lanes];
            const std::uint64_t first = u * lanes;
            const int count = static_cast<int>(std::min(lanes, rows.count - first));
            for (int l = 0; l < count; ++l)
                cells[l] = &m[rows.row(first + static_cast<std::uint64_t>(l))][i];
            subtract_multiples_of_gathered(cells, pivot, pivot_lanes, cells, count);
        }
    });
}

std::uint64_t row_for_zero_pivot(const hp_matrix& m, std::uint64_t i)
{
    const std::uint64_t n = m.size();
    std::uint64_t k = i + 1;
    while (k < n && m[k][i] == 0)
        ++k;
    return k;
}

void append_null_vector(const hp_matrix& m, hp_vector& x)
{
    const std::uint64_t n = m.size();
    for (std::uint64_t r = 0; r < n; ++r)
        x.push_back(-m[r][n - 1]);
    x[x.size() - 1] = 1;
}

} // namespace linalg_detail

void jordan_gaussian_transform(hp_matrix m, hp_vector& x)
{
    using namespace linalg_detail;
    if (m.empty())
        return;
    if (m.size() > 1) {
        work_team team(team_for_elimination(m.size()));
        team_elimination elimination(team);
#pragma omp parallel if (team.planned_size() > 1)
        if (team.has_this_thread())
            elimination.run(m);
    }
    append_null_vector(m, x);
}

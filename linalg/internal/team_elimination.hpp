// The Gauss-Jordan elimination of jordan_gaussian_transform as the steps of a
// work team in one parallel region, and the pieces of it that the
// decomposition's own eliminations share: a member's quotients by a pivot, a
// member's share of a row in blocks of lanes, the exchange rule for a zero
// pivot and the read-off of the null vector.
#pragma once

#include "lane_blocks.hpp"
#include "linalg.hpp"
#include "parallel.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace linalg_detail {

// A member's quotients of its blocks of a row by the row's pivot. The
// pivot's divisor costs about one division, so it is formed at the member's
// first block only, from the pivot as it is then: the pivot must keep its
// value from then until the member's last block.
class pivot_quotients {
public:
    explicit pivot_quotients(const hp_float& pivot) : pivot_(pivot) {}

    // q[k] = a[k] / pivot for k < count, with the bits of scalar_ops::divide;
    // q may be a.
    void divide(hp_float* q, const hp_float* a, std::size_t count)
    {
        if (!divisor_)
            divisor_.emplace(pivot_);
        scalar_ops::divide(q, a, *divisor_, count);
    }

private:
    const hp_float& pivot_;
    std::optional<scalar_ops::divisor> divisor_;
};

// The calling member's share of the cells of row from column `from` on, by
// work_team::share, block(first, last) for the columns [first, last) of each
// unit: the columns before `lanes_from` as one unit, then blocks of eight
// columns, each converted into lanes (from column lanes_from on) once its
// cells are formed, unless lanes is nullptr. Every member calls it, as for
// work_team::share; the lanes are complete after the caller's next barrier.
template <class Block>
void form_row_by_blocks(work_team& team, const hp_vector& row, std::uint64_t from, std::uint64_t lanes_from,
                        lane_row* lanes, Block&& block)
{
    const std::uint64_t size = row.size();
    const std::uint64_t head = lanes_from > from ? 1 : 0;
    const std::uint64_t blocks = lanes_from < size ? lane_block_count(size - lanes_from) : 0;
    team.share(head + blocks, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t u = begin; u < end; ++u) {
            if (u < head) {
                block(from, lanes_from < size ? lanes_from : size);
                continue;
            }
            const std::uint64_t b = u - head;
            const std::uint64_t first = lanes_from + b * lane_products::lanes;
            const std::uint64_t last = first + lane_products::lanes < size ? first + lane_products::lanes : size;
            block(first, last);
            if (lanes != nullptr)
                lanes->convert_block(row, lanes_from, b);
        }
    });
}

// The Gauss-Jordan elimination of jordan_gaussian_transform, with one barrier
// per step: every member of the work team calls run(m) on the same object
// with the same m. m must be complete and visible to every thread when the
// first of them calls run, and nothing else may touch it until the last has
// returned; on return every thread sees the reduced matrix, from which
// append_null_vector reads the result. One object serves any number of
// eliminations one after the other.
//
// The cells of step i in the rows other than i and i + 1 are shared out over
// the team by work_team::share, eight columns of a row to a unit (whole rows
// per thread leave some threads a row more than others), their products
// formed eight at a time with the pivot row's lanes. Row i + 1, the pivot row
// of step i + 1, is eliminated and at once normalised and converted into
// lanes, its blocks shared out the same way before any other cell of the
// step, so that its divisions, each far dearer than a batch of products,
// start first and step i + 1 starts with its pivot row ready. An exactly zero
// pivot takes a slower path on one thread, between two barriers. Every cell
// goes through the same operations in the same order as in an elimination
// one step after the other, whichever thread computes it.
class team_elimination {
public:
    explicit team_elimination(work_team& team) : team_(team) {}

    void run(hp_matrix& m);

private:
    // Row i + 1 as it enters step i, for the threads that eliminate its columns.
    struct next_pivot_row {
        hp_float factor; // m[i + 1][i]
        hp_float pivot;  // m[i + 1][i + 1]
    };

    struct exchange_outcome {
        bool step_skipped = false;
        bool next_pivot_is_zero = false; // the pivot of step i + 1, when step i is skipped
    };

    // The lanes of the pivot row of step i from column i + 1 on, or nullptr
    // where the products are formed one at a time.
    lane_row* pivot_lanes(std::uint64_t i) { return lanes_ ? &pivot_lanes_[i % 2] : nullptr; }

    void prepare(const hp_matrix& m);
    void normalise_first_row(hp_matrix& m, const hp_float& first_pivot);
    void replace_zero_pivot(hp_matrix& m, std::uint64_t i);
    void eliminate(hp_matrix& m, std::uint64_t i, bool column_pending);
    void form_next_pivot_row(hp_matrix& m, std::uint64_t i);
    void form_next_pivot(hp_matrix& m, std::uint64_t i, const hp_float& p, bool normalise);
    void form_next_pivot_row_piece(hp_matrix& m, std::uint64_t i, std::uint64_t from, std::uint64_t count,
                                   bool normalise, pivot_quotients& by_pivot, factor_broadcast& factor);
    void clear_pivot_column(hp_matrix& m, std::uint64_t i);

    work_team& team_;
    // Data that one step writes for the next lives in two copies, indexed by
    // the step's parity: the next writer of a copy has passed at least one
    // more barrier than its last reader.
    next_pivot_row next_[2];
    bool next_pivot_is_zero_[2] = {false, false}; // of step i + 1, written in step i
    exchange_outcome outcomes_[2];
    lane_row pivot_lanes_[2];
    bool lanes_ = false; // set by thread 0 before the first barrier of a run
    // The next pivot row is formed in pieces of a block of lanes, counted per
    // block over all steps.
    static constexpr std::uint64_t pieces_per_block = 2;
    std::unique_ptr<std::atomic<std::uint64_t>[]> pieces_formed_;
    std::uint64_t pieces_capacity_ = 0;
};

// Appends to x the null vector that jordan_gaussian_transform returns for the
// matrix that m has been reduced from: minus the last column, then 1 in place
// of the last component.
void append_null_vector(const hp_matrix& m, hp_vector& x);

// The row that takes the place of an exactly zero pivot m[i][i]: the first row
// below i that holds a non-zero in column i, or m.size() when none does. Every
// elimination of this library and above it exchanges by this one rule, so that
// the last pivot of a shortened elimination stays the cell that
// jordan_gaussian_transform leaves.
std::uint64_t row_for_zero_pivot(const hp_matrix& m, std::uint64_t i);

} // namespace linalg_detail

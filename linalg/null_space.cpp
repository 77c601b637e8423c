// jordan_gaussian_transform -- null vector with unit last component by
// Gauss-Jordan elimination of the first n - 1 columns
#include "linalg.hpp"
#include "scalar_ops.hpp"
#include "team_barrier.hpp"

#include <algorithm>
#include <utility>

namespace {

// The whole elimination runs in one parallel region with one barrier per step.
// The rows of step i other than i and i + 1 keep the static split of the rows;
// row i + 1, the pivot row of step i + 1, is eliminated and at once normalised
// with its columns split over the team, so that step i + 1 starts with its
// pivot row ready. An exactly zero pivot takes a slower path on one thread,
// between two barriers.
//
// Every cell goes through the same operations in the same order as in a step
// by step elimination, whichever thread computes it. Data that a step writes
// for the next one lives in two copies, indexed by the step's parity: the
// next writer of a copy has passed at least one more barrier than its last
// reader.
class elimination {
public:
    explicit elimination(hp_matrix& m) : m_(m), n_(m.size()) {}

    void run()
    {
        const hp_float first_pivot = m_[0][0];
        if (n_ > 2) {
            // The next pivot row of step 0, before anything changes.
            next_[0].factor = m_[1][0];
            next_[0].pivot = m_[1][1];
        }
#pragma omp parallel
        {
            bool pivot_is_zero = first_pivot == 0;
            if (!pivot_is_zero && !(first_pivot == 1)) {
                // The copy keeps dividing the later columns by the old pivot
                // after m[0][0] has become 1.
                normalise_columns(0, first_pivot);
                barrier_.wait();
            }
            for (std::uint64_t i = 0; i + 1 < n_; ++i) {
                if (pivot_is_zero) {
                    if (omp_get_thread_num() == 0)
                        replace_zero_pivot(i);
                    barrier_.wait();
                    const exchange_outcome& outcome = outcomes_[i % 2];
                    if (outcome.step_skipped) {
                        pivot_is_zero = outcome.next_pivot_is_zero;
                        continue;
                    }
                }
                pivot_is_zero = eliminate(i);
                barrier_.wait();
            }
        }
    }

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

    // Row i + 1 is the pivot row of a later step.
    bool has_next_pivot_row(std::uint64_t i) const { return i + 2 < n_; }

    // The calling thread's share of m[i][j] = m[i][j] / p, j = i ... end of row.
    void normalise_columns(std::uint64_t i, const hp_float& p)
    {
        hp_vector& row = m_[i];
        const static_block block = static_block::of_this_thread(row.size() - i);
        for (std::uint64_t j = i + block.begin; j < i + block.end; ++j)
            scalar_ops::divide(row[j], row[j], p);
    }

    // One thread, the others waiting: exchanges the zero pivot row i with row
    // i + 1, or with the first row below it whose column i is not zero, and
    // normalises the exchanged row. With no such row, column i needs no
    // elimination: step i is skipped and row i + 1 is made ready for step i + 1.
    void replace_zero_pivot(std::uint64_t i)
    {
        exchange_outcome& outcome = outcomes_[i % 2];
        std::uint64_t k = i + 1;
        while (k < n_ && m_[k][i] == 0)
            ++k;
        outcome.step_skipped = k == n_;
        if (outcome.step_skipped) {
            if (!has_next_pivot_row(i))
                return;
            const hp_float p = m_[i + 1][i + 1];
            outcome.next_pivot_is_zero = p == 0;
            if (!outcome.next_pivot_is_zero && !(p == 1))
                for (std::uint64_t j = i + 1; j < m_[i + 1].size(); ++j)
                    scalar_ops::divide(m_[i + 1][j], m_[i + 1][j], p);
            if (has_next_pivot_row(i + 1))
                next_[(i + 1) % 2] = {m_[i + 2][i + 1], m_[i + 2][i + 2]};
            return;
        }
        // The columns before i hold zeros in both rows after the earlier steps.
        for (std::uint64_t j = i; j < m_[i].size(); ++j)
            std::swap(m_[i][j], m_[k][j]);
        const hp_float p = m_[i][i];
        if (!(p == 1))
            for (std::uint64_t j = i; j < m_[i].size(); ++j)
                scalar_ops::divide(m_[i][j], m_[i][j], p);
        if (has_next_pivot_row(i))
            next_[i % 2] = {m_[i + 1][i], m_[i + 1][i + 1]};
    }

    // The calling thread's share of step i, row i being a normalised pivot
    // row. Returns whether the pivot of step i + 1 is zero.
    bool eliminate(std::uint64_t i)
    {
        const hp_vector& pivot_row = m_[i];
        const bool split_next = has_next_pivot_row(i);
        const static_block rows = static_block::of_this_thread(n_);
        for (std::uint64_t k = rows.begin; k < rows.end; ++k) {
            if (k == i || (split_next && k == i + 1))
                continue;
            hp_vector& row = m_[k];
            // f is read before row k changes, as column i is updated too.
            const hp_float f = row[i];
            for (std::uint64_t j = i; j < row.size(); ++j)
                scalar_ops::multiply_subtract(row[j], row[j], pivot_row[j], f);
            if (k == i + 2 && has_next_pivot_row(i + 1))
                next_[(i + 1) % 2] = {row[i + 1], row[i + 2]};
        }
        if (!split_next)
            return false;

        // Every thread forms the new pivot m[i + 1][i + 1] itself, with the
        // operation that its column's thread applies to the cell.
        const next_pivot_row& next = next_[i % 2];
        hp_float p;
        scalar_ops::multiply_subtract(p, next.pivot, pivot_row[i + 1], next.factor);
        const bool normalise = !(p == 0) && !(p == 1);
        hp_vector& row = m_[i + 1];
        const static_block columns = static_block::of_this_thread(row.size() - i);
        for (std::uint64_t j = i + columns.begin; j < i + columns.end; ++j) {
            scalar_ops::multiply_subtract(row[j], row[j], pivot_row[j], next.factor);
            if (normalise && j > i)
                scalar_ops::divide(row[j], row[j], p);
        }
        return p == 0;
    }

    hp_matrix& m_;
    const std::uint64_t n_;
    team_barrier barrier_;
    next_pivot_row next_[2];
    exchange_outcome outcomes_[2];
};

} // namespace

void jordan_gaussian_transform(hp_matrix m, hp_vector& x)
{
    const std::uint64_t n = m.size();
    if (n == 0)
        return;
    if (n > 1)
        elimination(m).run();
    for (std::uint64_t r = 0; r < n; ++r)
        x.push_back(-m[r][n - 1]);
    x[x.size() - 1] = 1;
}

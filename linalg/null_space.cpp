// jordan_gaussian_transform -- null vector with unit last component by
// Gauss-Jordan elimination of the first n - 1 columns
#include "linalg.hpp"
#include "numbers.hpp"
#include "team_kernels.hpp"

#include <utility>

namespace {

// Row i + 1 is the pivot row of a later step.
bool has_next_pivot_row(std::uint64_t i, std::uint64_t n) { return i + 2 < n; }

// The calling thread's share of m[i][j] = m[i][j] / p, j = i ... end of row.
void normalise_columns(hp_matrix& m, std::uint64_t i, const hp_float& p)
{
    hp_vector& row = m[i];
    const static_block block = static_block::of_this_thread(row.size() - i);
    for (std::uint64_t j = i + block.begin; j < i + block.end; ++j)
        scalar_ops::divide(row[j], row[j], p);
}

} // namespace

void team_elimination::run(hp_matrix& m)
{
    const std::uint64_t n = m.size();
    if (n < 2)
        return;
    // Taken by every thread before the barrier, so before row 0 changes: the
    // copy keeps dividing the later columns by the old pivot after m[0][0]
    // has become 1.
    const hp_float first_pivot = m[0][0];
    if (omp_get_thread_num() == 0 && has_next_pivot_row(0, n))
        next_[0] = {m[1][0], m[1][1]};
    barrier_.wait();

    bool pivot_is_zero = first_pivot == 0;
    if (!pivot_is_zero && !(first_pivot == 1)) {
        normalise_columns(m, 0, first_pivot);
        barrier_.wait();
    }
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
        if (pivot_is_zero) {
            if (omp_get_thread_num() == 0)
                replace_zero_pivot(m, i);
            barrier_.wait();
            const exchange_outcome& outcome = outcomes_[i % 2];
            if (outcome.step_skipped) {
                pivot_is_zero = outcome.next_pivot_is_zero;
                continue;
            }
        }
        pivot_is_zero = eliminate(m, i);
        barrier_.wait();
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
    std::uint64_t k = i + 1;
    while (k < n && m[k][i] == 0)
        ++k;
    outcome.step_skipped = k == n;
    if (outcome.step_skipped) {
        if (!has_next_pivot_row(i, n))
            return;
        const hp_float p = m[i + 1][i + 1];
        outcome.next_pivot_is_zero = p == 0;
        if (!outcome.next_pivot_is_zero && !(p == 1))
            for (std::uint64_t j = i + 1; j < m[i + 1].size(); ++j)
                scalar_ops::divide(m[i + 1][j], m[i + 1][j], p);
        if (has_next_pivot_row(i + 1, n))
            next_[(i + 1) % 2] = {m[i + 2][i + 1], m[i + 2][i + 2]};
        return;
    }
    // The columns before i hold zeros in both rows after the earlier steps.
    for (std::uint64_t j = i; j < m[i].size(); ++j)
        std::swap(m[i][j], m[k][j]);
    const hp_float p = m[i][i];
    if (!(p == 1))
        for (std::uint64_t j = i; j < m[i].size(); ++j)
            scalar_ops::divide(m[i][j], m[i][j], p);
    if (has_next_pivot_row(i, n))
        next_[i % 2] = {m[i + 1][i], m[i + 1][i + 1]};
}

// The calling thread's share of step i, row i being a normalised pivot row.
// Returns whether the pivot of step i + 1 is zero.
bool team_elimination::eliminate(hp_matrix& m, std::uint64_t i)
{
    const std::uint64_t n = m.size();
    const hp_vector& pivot_row = m[i];
    const bool split_next = has_next_pivot_row(i, n);
    const static_block rows = static_block::of_this_thread(n);
    for (std::uint64_t k = rows.begin; k < rows.end; ++k) {
        if (k == i || (split_next && k == i + 1))
            continue;
        hp_vector& row = m[k];
        // f is read before row k changes, as column i is updated too.
        const hp_float f = row[i];
        for (std::uint64_t j = i; j < row.size(); ++j)
            scalar_ops::multiply_subtract(row[j], row[j], pivot_row[j], f);
        if (k == i + 2 && has_next_pivot_row(i + 1, n))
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
    hp_vector& row = m[i + 1];
    const static_block columns = static_block::of_this_thread(row.size() - i);
    for (std::uint64_t j = i + columns.begin; j < i + columns.end; ++j) {
        scalar_ops::multiply_subtract(row[j], row[j], pivot_row[j], next.factor);
        if (normalise && j > i)
            scalar_ops::divide(row[j], row[j], p);
    }
    return p == 0;
}

void append_null_vector(const hp_matrix& m, hp_vector& x)
{
    const std::uint64_t n = m.size();
    for (std::uint64_t r = 0; r < n; ++r)
        x.push_back(-m[r][n - 1]);
    x[x.size() - 1] = 1;
}

void jordan_gaussian_transform(hp_matrix m, hp_vector& x)
{
    if (m.empty())
        return;
    if (m.size() > 1) {
        team_barrier barrier;
        team_elimination elimination(barrier);
#pragma omp parallel
        elimination.run(m);
    }
    append_null_vector(m, x);
}

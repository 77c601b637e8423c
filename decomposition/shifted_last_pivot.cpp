// shifted_last_pivot -- the Schur complement of the leading block of
// matrix - lambda I and its first two derivatives in lambda
#include "shifted_last_pivot.hpp"
#include "numbers.hpp"
#include "shifted_matrix.hpp"
#include "team_kernels.hpp"

#include <omp.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace decomposition_detail {

namespace {

constexpr std::uint64_t lanes = lane_products::lanes;

// A pivot row is divided by its pivot unless that is 0 or 1, as in
// jordan_gaussian_transform.
bool divides_by(const hp_float& p) { return !(p == 0) && !(p == 1); }

std::uint64_t order_of_leading_block(std::uint64_t n) { return n > 0 ? n - 1 : 0; }

} // namespace

team_last_pivot::scratch::scratch(std::uint64_t n)
    : pivots(order_of_leading_block(n)), x(pivots.size()), y(pivots.size()), w(pivots.size()),
      q(pivots.size())
{
}

team_last_pivot::team_last_pivot(const hp_matrix& matrix)
    : matrix_(matrix), n_(matrix.size()), m_(n_), x_sums_(order_of_leading_block(n_)),
      y_sums_(x_sums_.size()), w_sums_(x_sums_.size()), q_sums_(x_sums_.size()),
      team_(linalg_detail::team_for_elimination(n_)),
      // Steps of average size decide, as they size the team.
      lanes_in_use_(linalg_detail::lane_kernels_in_use(n_ < 2 ? 0 : (n_ - 1) * n_ / 2))
{
    if (lanes_in_use_)
        for (linalg_detail::lane_row& row : pivot_lanes_)
            row.reserve(n_);
}

void team_last_pivot::allocate()
{
    const static_block rows = team_.block(n_);
    for (std::uint64_t r = rows.begin; r < rows.end; ++r)
        m_[r].resize(n_);
    team_.wait();
}

last_pivot team_last_pivot::evaluate(const hp_float& lambda, scratch& mine)
{
    if (n_ == 1) {
        last_pivot f{0, -1, 0};
        scalar_ops::subtract(f.value, matrix_[0][0], lambda);
        return f;
    }
    bool exchanged = false;
    last_pivot f;
    f.value = eliminate(lambda, mine, exchanged);
    if (exchanged) {
        f.slope = std::numeric_limits<hp_float>::quiet_NaN();
        f.curvature = f.slope;
        return f;
    }
    solve_for_derivatives(mine);
    hp_float yx = 0, wq = 0;
    for (std::uint64_t j = 0; j + 1 < n_; ++j) {
        scalar_ops::multiply_add(yx, mine.y[j], mine.x[j]);
        scalar_ops::multiply_add(wq, mine.w[j], mine.q[j]);
    }
    f.slope = -1 - yx;
    f.curvature = -2 * wq;
    return f;
}

// The calling member's share of matrix - lambda I in m_, with row 0 already
// divided by its pivot, which every thread forms itself.
void team_last_pivot::load_shifted_matrix(const hp_float& lambda, scratch& mine)
{
    hp_float& first_pivot = mine.pivots[0];
    scalar_ops::subtract(first_pivot, matrix_[0][0], lambda);
    // Row 0 is split apart from the others so that its divisions spread over
    // the team too.
    const bool divide = divides_by(first_pivot);
    linalg_detail::pivot_quotients by_pivot(first_pivot);
    linalg_detail::form_row_by_blocks(team_, m_[0], 1, 1, pivot_lanes(0), [&](std::uint64_t first, std::uint64_t last) {
        if (divide)
            by_pivot.divide(&m_[0][first], &matrix_[0][first], last - first);
        else
            std::copy(matrix_[0].begin() + first, matrix_[0].begin() + last, m_[0].begin() + first);
    });
    load_shifted_rows(team_, matrix_, lambda, m_, 1);
}

// Steps 0 ... n - 2 of the elimination. Step i updates the rows below row i
// from column i + 1 on; the multipliers stay in column i, below the pivot, for
// the solves. The cell of the next pivot is left as it was: every thread forms
// that pivot itself, because every thread divides its cells of row i + 1 by it
// within the same step. So each step reads only cells that the steps before it
// completed, and needs one barrier at its end.
hp_float team_last_pivot::eliminate(const hp_float& lambda, scratch& mine, bool& exchanged)
{
    const std::uint64_t n = n_;
    // No thread may write the matrix while another still reads it for the
    // previous evaluation.
    team_.wait();

    load_shifted_matrix(lambda, mine);
    team_.wait();

    for (std::uint64_t i = 0;; ++i) {
        if (mine.pivots[i] == 0) {
            exchanged = true;
            if (!exchange_zero_pivot(i, mine))
                return 0;
        }
        const hp_vector& pivot_row = m_[i];
        hp_vector& next_row = m_[i + 1];
        if (i + 2 == n) {
            hp_float last;
            scalar_ops::multiply_subtract(last, next_row[n - 1], pivot_row[n - 1], next_row[i]);
            return last;
        }

        // The operation that the pivot's own cell would get, on every thread.
        hp_float& next_pivot = mine.pivots[i + 1];
        scalar_ops::multiply_subtract(next_pivot, next_row[i + 1], pivot_row[i + 1], next_row[i]);
        const bool divide = divides_by(next_pivot);
        const std::uint64_t width = n - 1 - i; // columns i + 1 ... n - 1
        // Row i + 1, converted into lanes for step i + 1 as its blocks are formed.
        // A block's products are formed eight at a time, with the pivot row's
        // columns gathered (its lanes start a column earlier), and its
        // quotients by the pivot by one divisor that each member forms at its
        // first block.
        linalg_detail::pivot_quotients by_pivot(next_pivot);
        linalg_detail::factor_broadcast factor;
        linalg_detail::form_row_by_blocks(
            team_, next_row, i + 2, i + 2, pivot_lanes(i + 1), [&](std::uint64_t first, std::uint64_t last) {
                const auto count = static_cast<int>(last - first);
                hp_float* cells[lanes];
                const hp_float* pivots[lanes];
                for (int l = 0; l < count; ++l) {
                    cells[l] = &next_row[first + static_cast<std::uint64_t>(l)];
                    pivots[l] = &pivot_row[first + static_cast<std::uint64_t>(l)];
                }
                linalg_detail::subtract_gathered_multiples(cells, pivots, count, next_row[i],
                                                           lanes_in_use_ ? factor.of(next_row[i]) : nullptr);
                if (divide)
                    by_pivot.divide(&next_row[first], &next_row[first], last - first);
            });
        // The rows below it, eight columns of a row to a unit.
        const std::uint64_t blocks = linalg_detail::lane_block_count(width);
        const linalg_detail::lane_row* lanes = pivot_lanes(i);
        team_.share((width - 1) * blocks, [&](std::uint64_t begin, std::uint64_t end) {
            linalg_detail::factor_broadcast factor;
            for (std::uint64_t c = begin; c < end; ++c) {
                hp_vector& row = m_[i + 2 + c / blocks];
                linalg_detail::subtract_block_multiple(row, pivot_row, lanes, i + 1, c % blocks, row[i],
                                                       lanes != nullptr ? factor.of(row[i]) : nullptr);
            }
        });
        team_.wait();
    }
}

// One thread, the others waiting: exchanges the zero pivot row i with the
// first row below it whose column i is not zero and divides the new pivot row
// by its pivot. False when there is none: the trailing block then has a zero
// column, so matrix - lambda I is singular.
bool team_last_pivot::exchange_zero_pivot(std::uint64_t i, scratch& mine)
{
    const std::uint64_t n = n_;
    if (omp_get_thread_num() == 0) {
        // The pivot's cell still holds its value from before the step that
        // formed the pivot; the multipliers below must find the pivot there
        // once the row has moved.
        m_[i][i] = mine.pivots[i];
        const std::uint64_t k = linalg_detail::row_for_zero_pivot(m_, i);
        singular_ = k == n;
        if (!singular_) {
            std::swap(m_[i], m_[k]);
            hp_vector& row = m_[i];
            exchanged_pivot_ = row[i];
            if (!(exchanged_pivot_ == 1))
                scalar_ops::divide(&row[i + 1], &row[i + 1], scalar_ops::divisor(exchanged_pivot_), n - i - 1);
            if (linalg_detail::lane_row* lanes = pivot_lanes(i))
                lanes->convert(row, i + 1);
        }
    }
    team_.wait();
    if (singular_)
        return false;
    mine.pivots[i] = exchanged_pivot_;
    return true;
}

// x = U^-1 u and y = L^-T l, then w = U^-T y and q = L^-1 x, where U (unit
// upper, the divided pivot rows) and L (lower, the pivots on its diagonal and
// the multipliers below) are the factors of the leading block, u its divided
// last column and l the multipliers of the last row. Then b^T A^-2 a = y^T x
// and b^T A^-3 a = w^T q. Each solve goes column by column: every thread forms
// the next component itself, then the partial sums of the components still to
// come are updated, split over the team, one barrier per column. Each partial
// sum takes its updates in column order, whichever thread makes them.
// For the rows begin <= r < end of column j, eight to a unit:
// by_column[r] -= m[r][j] * c and by_row[r] -= m[j][r] * d, the partial sums
// starting from the last column and the last row where `from_last` (the
// first column of the backward solves).
void team_last_pivot::subtract_solved_components(hp_vector& by_column, hp_vector& by_row, const hp_float& c,
                                                 const hp_float& d, std::uint64_t j, bool from_last,
                                                 std::uint64_t begin, std::uint64_t end)
{
    const hp_matrix& m = m_;
    const std::uint64_t last = n_ - 1;
    if (from_last)
        for (std::uint64_t r = begin; r < end; ++r) {
            by_column[r] = m[r][last];
            by_row[r] = m[last][r];
        }
    linalg_detail::factor_broadcast c_number, d_number;
    const lane_products::broadcast_number* c_lanes = lanes_in_use_ ? c_number.of(c) : nullptr;
    const lane_products::broadcast_number* d_lanes = lanes_in_use_ ? d_number.of(d) : nullptr;
    for (std::uint64_t r0 = begin; r0 < end; r0 += lanes) {
        const int count = static_cast<int>(std::min(lanes, end - r0));
        hp_float* column_sums[lanes];
        hp_float* row_sums[lanes];
        const hp_float* column[lanes];
        const hp_float* row[lanes];
        for (int l = 0; l < count; ++l) {
            const std::uint64_t r = r0 + static_cast<std::uint64_t>(l);
            column_sums[l] = &by_column[r];
            row_sums[l] = &by_row[r];
            column[l] = &m[r][j];
            row[l] = &m[j][r];
        }
        linalg_detail::subtract_gathered_multiples(column_sums, column, count, c, c_lanes);
        linalg_detail::subtract_gathered_multiples(row_sums, row, count, d, d_lanes);
    }
}

void team_last_pivot::solve_for_derivatives(scratch& mine)
{
    const std::uint64_t last = n_ - 1; // the solves have order n - 1
    const hp_matrix& m = m_;
    for (std::uint64_t j = last; j-- > 0;) {
        // The partial sums start from the last column and the last row.
        const bool first = j + 1 == last;
        mine.x[j] = first ? m[j][last] : x_sums_[j];
        scalar_ops::divide(mine.y[j], first ? m[last][j] : y_sums_[j], mine.pivots[j]);
        if (j == 0)
            break;
        team_.share(linalg_detail::lane_block_count(j), [&](std::uint64_t begin, std::uint64_t end) {
            subtract_solved_components(x_sums_, y_sums_, mine.x[j], mine.y[j], j, first, begin * lanes,
                                       std::min(end * lanes, j));
        });
        team_.wait();
    }
    for (std::uint64_t j = 0; j < last; ++j) {
        const bool first = j == 0;
        mine.w[j] = first ? mine.y[0] : w_sums_[j];
        scalar_ops::divide(mine.q[j], first ? mine.x[0] : q_sums_[j], mine.pivots[j]);
        if (j + 1 == last)
            break;
        team_.share(linalg_detail::lane_block_count(last - 1 - j), [&](std::uint64_t begin, std::uint64_t end) {
            if (first)
                for (std::uint64_t r = j + 1 + begin * lanes; r < std::min(j + 1 + end * lanes, last); ++r) {
                    w_sums_[r] = mine.y[r];
                    q_sums_[r] = mine.x[r];
                }
            subtract_solved_components(q_sums_, w_sums_, mine.q[j], mine.w[j], j, false, j + 1 + begin * lanes,
                                       std::min(j + 1 + end * lanes, last));
        });
        team_.wait();
    }
}

} // namespace decomposition_detail

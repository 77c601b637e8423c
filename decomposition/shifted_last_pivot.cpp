// shifted_last_pivot -- the Schur complement of the leading block of
// matrix - lambda I and its first two derivatives in lambda
#include "shifted_last_pivot.hpp"
#include "numbers/scalar_ops.hpp"
#include "shifted_matrix.hpp"
#include "kernel_teams.hpp"
#include "lane_blocks.hpp"
#include "team_elimination.hpp"

#include <omp.h>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <utility>

namespace decomposition_detail {

namespace {

constexpr std::uint64_t lanes = lane_products::lanes;

// A pivot row is divided by its pivot unless that is 0 or 1, as in
// jordan_gaussian_transform.
bool divides_by(const hp_float& p) { return !(p == 0) && !(p == 1); }

std::uint64_t order_of_leading_block(std::uint64_t n) { return n > 0 ? n - 1 : 0; }

// Spins until count reaches value; past the longest solves, a member has lost
// its core to another process, and the waiting yields its own core at every
// look.
void wait_for_count(const std::atomic<std::uint64_t>& count, std::uint64_t value)
{
    spin_until([&] { return count.load(std::memory_order_acquire) >= value; }, longest_useful_spin);
}

// sums[r] -= m[r][j] * c for begin <= r < end, or with m[j][r] where by_row,
// the products eight at a time; c_lanes is c's broadcast number or nullptr.
void subtract_multiples_of_component(hp_vector& sums, const hp_matrix& m, std::uint64_t j, bool by_row,
                                     const hp_float& c, const lane_products::broadcast_number* c_lanes,
                                     std::uint64_t begin, std::uint64_t end)
{
    for (std::uint64_t r0 = begin; r0 < end; r0 += lanes) {
        const int count = static_cast<int>(std::min(lanes, end - r0));
        hp_float* partial_sums[lanes];
        const hp_float* factors[lanes];
        for (int l = 0; l < count; ++l) {
            const std::uint64_t r = r0 + static_cast<std::uint64_t>(l);
            partial_sums[l] = &sums[r];
            factors[l] = by_row ? &m[j][r] : &m[r][j];
        }
        linalg_detail::subtract_gathered_multiples(partial_sums, factors, count, c, c_lanes);
    }
}

// (((0 + a[0] b[0]) + a[1] b[1]) + ...) over j < count, as
// scalar_ops::multiply_add forms it, the product rounded and then the sum.
// Where batched, the products eight at a time, then the sums in index order:
// every member forms both sums itself at the end of each evaluation, so
// their cost adds to every evaluation's.
hp_float sum_of_products(const hp_vector& a, const hp_vector& b, std::uint64_t count, bool batched)
{
    hp_float sum = 0;
    if (!batched) {
        for (std::uint64_t j = 0; j < count; ++j)
            scalar_ops::multiply_add(sum, a[j], b[j]);
        return sum;
    }
    for (std::uint64_t j0 = 0; j0 < count; j0 += lanes) {
        const int batch = static_cast<int>(std::min(lanes, count - j0));
        const hp_float* a_values[lanes];
        const hp_float* b_values[lanes];
        hp_float products[lanes];
        hp_float* p[lanes];
        for (int l = 0; l < batch; ++l) {
            a_values[l] = &a[j0 + static_cast<std::uint64_t>(l)];
            b_values[l] = &b[j0 + static_cast<std::uint64_t>(l)];
            p[l] = &products[l];
        }
        lane_products::lane_numbers a_lanes, b_lanes;
        lane_products::convert(a_lanes, a_values, batch);
        lane_products::convert(b_lanes, b_values, batch);
        lane_products::multiply(p, a_lanes, b_lanes, batch);
        for (int l = 0; l < batch; ++l)
            scalar_ops::add(sum, sum, products[l]);
    }
    return sum;
}

} // namespace

team_last_pivot::scratch::scratch(std::uint64_t n) : pivots(order_of_leading_block(n)) {}

team_last_pivot::team_last_pivot(const hp_matrix& matrix, solve_form form)
    : matrix_(matrix), n_(matrix.size()), m_(n_), x_sums_(order_of_leading_block(n_)),
      y_sums_(x_sums_.size()), w_sums_(x_sums_.size()), q_sums_(x_sums_.size()),
      team_(linalg_detail::team_for_elimination(n_)), form_(form),
      // Steps of average size decide, as they size the team.
      lanes_in_use_(linalg_detail::lane_kernels_in_use(n_ < 2 ? 0 : (n_ - 1) * n_ / 2))
{
    for (hp_vector* solution : {&x_, &y_, &w_, &q_})
        solution->resize(x_sums_.size());
    if (form_ == solve_form::component_chains)
        for (auto& marks : published_)
            marks = std::make_unique<published_mark[]>(x_sums_.size());
    if (lanes_in_use_)
        for (linalg_detail::lane_row& row : pivot_lanes_)
            row.reserve(n_);
    for (auto& units : offered_)
        units = std::make_unique<offered_units[]>(static_cast<std::size_t>(team_.planned_size()));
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
    if (form_ == solve_form::two_members)
        solve_by_two_members(mine);
    else
        solve_in_chains(mine);
    const hp_float yx = sum_of_products(y_, x_, n_ - 1, lanes_in_use_);
    const hp_float wq = sum_of_products(w_, q_, n_ - 1, lanes_in_use_);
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
    offer_own_units(0);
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
        subtract_pivot_row_below(i);
        offer_own_units(i + 1);
        team_.wait();
    }
}

namespace {

// The first of the rows first, first + 1, ... that `member` of a team of
// `size` owns: the rows r with r mod size = member.
std::uint64_t first_owned_row(std::uint64_t first, std::uint64_t member, std::uint64_t size)
{
    return first + (member + size - first % size) % size;
}

} // namespace

// The calling member's units of step `step`, the blocks of eight columns of
// its rows below row step + 1, offered for that step.
void team_last_pivot::offer_own_units(std::uint64_t step)
{
    const auto size = static_cast<std::uint64_t>(team_.size());
    const auto member = static_cast<std::uint64_t>(team_.thread());
    std::uint64_t units = 0;
    if (step + 2 < n_) {
        const std::uint64_t own = first_owned_row(step + 2, member, size);
        if (own < n_)
            units = ((n_ - 1 - own) / size + 1) * linalg_detail::lane_block_count(n_ - 1 - step);
    }
    offered_[step % 2][member].range.store(units, std::memory_order_relaxed);
}

// The rows below the next pivot row, i + 2 ... n - 1, from column i + 1 on,
// eight columns of a row to a unit. Each member takes its own rows first, so
// that a row's cells stay in one core's cache from step to step (cells
// fetched from other cores make a unit far slower), then what the others have
// not yet reached of theirs, from the end: a member that formed cells of the
// next pivot row, or lost its core for a while, is helped with its rows.
void team_last_pivot::subtract_pivot_row_below(std::uint64_t i)
{
    const auto size = static_cast<std::uint64_t>(team_.size());
    const auto member = static_cast<std::uint64_t>(team_.thread());
    const std::uint64_t blocks = linalg_detail::lane_block_count(n_ - 1 - i);
    const hp_vector& pivot_row = m_[i];
    const linalg_detail::lane_row* lanes = pivot_lanes(i);
    for (std::uint64_t k = 0; k < size; ++k) {
        const std::uint64_t owner = (member + k) % size;
        const bool own = k == 0;
        std::atomic<std::uint64_t>& range = offered_[i % 2][owner].range;
        const std::uint64_t first = first_owned_row(i + 2, owner, size);
        linalg_detail::factor_broadcast factor;
        std::uint64_t r = range.load(std::memory_order_relaxed);
        for (;;) {
            const std::uint64_t next = r >> 32, end = r & 0xffff'ffffu;
            if (next >= end)
                break;
            const std::uint64_t unit = own ? next : end - 1;
            if (!range.compare_exchange_weak(r, own ? r + (std::uint64_t(1) << 32) : r - 1,
                                             std::memory_order_relaxed))
                continue;
            hp_vector& row = m_[first + unit / blocks * size];
            linalg_detail::subtract_block_multiple(row, pivot_row, lanes, i + 1, unit % blocks, row[i],
                                                   lanes != nullptr ? factor.of(row[i]) : nullptr);
            r = range.load(std::memory_order_relaxed);
        }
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
// and b^T A^-3 a = w^T q.
//
// One of the four solves on the calling thread alone, column by column:
// backward from the last column (x, y) or forward from the first (q, w), the
// partial sums of the components still to come updated by each component in
// turn. The factors of column j are m[r][j] (of U for x, of L for q) or,
// by_row, m[j][r] (of L^T for y, of U^T for w), each component divided by its
// pivot where pivots is given (the solves with L and L^T). right_side(r) is
// component r of the right side.
template <class RightSide>
void team_last_pivot::solve_alone(hp_vector& solution, hp_vector& sums, RightSide right_side, bool backward,
                                  bool by_row, const hp_vector* pivots)
{
    const std::uint64_t last = n_ - 1;
    for (std::uint64_t step = 0; step < last; ++step) {
        const std::uint64_t j = backward ? last - 1 - step : step;
        const hp_float& sum = step == 0 ? right_side(j) : sums[j];
        if (pivots != nullptr)
            scalar_ops::divide(solution[j], sum, (*pivots)[j]);
        else
            solution[j] = sum;
        // The components still to come.
        const std::uint64_t begin = backward ? 0 : j + 1;
        const std::uint64_t end = backward ? j : last;
        if (step == 0)
            for (std::uint64_t r = begin; r < end; ++r)
                sums[r] = right_side(r);
        linalg_detail::factor_broadcast c_number;
        subtract_multiples_of_component(sums, m_, j, by_row, solution[j],
                                        lanes_in_use_ && begin < end ? c_number.of(solution[j]) : nullptr, begin,
                                        end);
    }
}

// The four solves, x then q on member 0 and y then w on member 1 (all four
// on a team of one), into the shared solutions; x and y
// need only the factors, q only x and w only y. Every member then spins until
// both are done. A barrier would put the waiting members to sleep (the wait
// outlasts its spinning budget), and the steps of the next elimination would
// then wait for their wake-ups, which took more than the solves save.
// The next writes of the solutions come after the next evaluation's first
// barrier, which every member reaches only after it has read them.
void team_last_pivot::solve_by_two_members(scratch& mine)
{
    const hp_matrix& m = m_;
    const std::uint64_t last = n_ - 1;
    const int member = team_.thread();
    if (member == 0) {
        solve_alone(x_, x_sums_, [&](std::uint64_t r) -> const hp_float& { return m[r][last]; }, true, false,
                    nullptr);
        solve_alone(q_, q_sums_, [&](std::uint64_t r) -> const hp_float& { return x_[r]; }, false, false,
                    &mine.pivots);
        chains_solved_.fetch_add(1, std::memory_order_release);
    }
    if (member == (team_.size() > 1 ? 1 : 0)) {
        solve_alone(y_, y_sums_, [&](std::uint64_t r) -> const hp_float& { return m[last][r]; }, true, true,
                    &mine.pivots);
        solve_alone(w_, w_sums_, [&](std::uint64_t r) -> const hp_float& { return y_[r]; }, false, true, nullptr);
        chains_solved_.fetch_add(1, std::memory_order_release);
    }
    const std::uint64_t solved = 2 * ++mine.evaluations;
    wait_for_count(chains_solved_, solved);
}

// One of the four solves as a chain, on member `member` of a group of
// `members` that makes it, with the operations of solve_alone in their order.
// The component of step k (component last - 1 - k backward, k forward) and
// its partial sum belong to member k mod members. A member takes the
// components in the chain's order, the ones of others as they are published;
// by each it first updates the partial sum of the next step, if that is its
// own, forms that component and publishes it, then updates its other partial
// sums eight at a time. Each partial sum still takes its updates in column
// order, by one member.
template <class RightSide>
void team_last_pivot::solve_chain(hp_vector& solution, hp_vector& sums, RightSide right_side, bool backward,
                                  bool by_row, const hp_vector* pivots, published_mark* published, int member,
                                  int members, std::uint64_t evaluation)
{
    const std::uint64_t last = n_ - 1;
    const auto group = static_cast<std::uint64_t>(members);
    const auto owner = [&](std::uint64_t step) { return static_cast<int>(step % group); };
    const auto component = [&](std::uint64_t step) { return backward ? last - 1 - step : step; };
    const auto form = [&](std::uint64_t step, const hp_float& sum) {
        const std::uint64_t j = component(step);
        if (pivots != nullptr)
            scalar_ops::divide(solution[j], sum, (*pivots)[j]);
        else
            solution[j] = sum;
        published[j].evaluation.store(evaluation, std::memory_order_release);
    };
    const auto factor = [&](std::uint64_t r, std::uint64_t j) -> const hp_float& {
        return by_row ? m_[j][r] : m_[r][j];
    };
    // This member's first step.
    const auto first_own = static_cast<std::uint64_t>(member);
    for (std::uint64_t step = first_own; step < last; step += group)
        if (step > 0)
            sums[component(step)] = right_side(component(step));
    if (owner(0) == member)
        form(0, right_side(component(0)));
    for (std::uint64_t step = 0; step + 1 < last; ++step) {
        const std::uint64_t j = component(step);
        if (owner(step) != member)
            wait_for_count(published[j].evaluation, evaluation);
        const hp_float& c = solution[j];
        // The partial sums of the steps after this one that are this member's.
        std::uint64_t next = step + 1;
        while (owner(next) != member)
            ++next;
        if (next == step + 1) {
            hp_float& sum = sums[component(next)];
            scalar_ops::multiply_subtract(sum, sum, factor(component(next), j), c);
            form(next, sum);
            next += group;
        }
        linalg_detail::factor_broadcast c_number;
        while (next < last) {
            hp_float* partial_sums[lanes];
            const hp_float* factors[lanes];
            int count = 0;
            for (; count < static_cast<int>(lanes) && next < last; ++count, next += group) {
                const std::uint64_t r = component(next);
                partial_sums[count] = &sums[r];
                factors[count] = &factor(r, j);
            }
            linalg_detail::subtract_gathered_multiples(partial_sums, factors, count, c,
                                                       lanes_in_use_ ? c_number.of(c) : nullptr);
        }
    }
    // The next solve may read the whole solution: the last component's mark
    // follows every other's.
    if (owner(last - 1) != member)
        wait_for_count(published[component(last - 1)].evaluation, evaluation);
}

// x then q on the first half of the team, y then w on the other half, as
// chains; then every member waits for both.
void team_last_pivot::solve_in_chains(scratch& mine)
{
    const int size = team_.size();
    if (size == 1) {
        // Alone, the member's chain would be solve_alone with more steps.
        solve_by_two_members(mine);
        return;
    }
    const hp_matrix& m = m_;
    const std::uint64_t last = n_ - 1;
    const std::uint64_t evaluation = ++mine.evaluations;
    const int member = team_.thread();
    const int first_half = (size + 1) / 2;
    if (member < first_half) {
        solve_chain(x_, x_sums_, [&](std::uint64_t r) -> const hp_float& { return m[r][last]; }, true, false,
                    nullptr, published_[0].get(), member, first_half, evaluation);
        solve_chain(q_, q_sums_, [&](std::uint64_t r) -> const hp_float& { return x_[r]; }, false, false,
                    &mine.pivots, published_[2].get(), member, first_half, evaluation);
        if (member == 0)
            chains_solved_.fetch_add(1, std::memory_order_release);
    } else {
        const int second = member - first_half;
        const int second_half = size - first_half;
        solve_chain(y_, y_sums_, [&](std::uint64_t r) -> const hp_float& { return m[last][r]; }, true, true,
                    &mine.pivots, published_[1].get(), second, second_half, evaluation);
        solve_chain(w_, w_sums_, [&](std::uint64_t r) -> const hp_float& { return y_[r]; }, false, true,
                    nullptr, published_[3].get(), second, second_half, evaluation);
        if (second == 0)
            chains_solved_.fetch_add(1, std::memory_order_release);
    }
    wait_for_count(chains_solved_, 2 * evaluation);
}

} // namespace decomposition_detail

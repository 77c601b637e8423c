// The last pivot of the forward elimination of matrix - lambda I, with its
// first two derivatives in lambda, for a team that stays in one parallel region.
//
// Without an exactly zero pivot, the elimination of the first n - 1 columns
// factors M - lambda I = [L 0; l^T 1] [U u; 0 f] with A = L U the leading block
// of order n - 1, a its last column and b^T its last row. The last pivot
//     f(lambda) = (M - lambda I)[n-1][n-1] - b^T A^-1 a
// is the Schur complement of A: det(M - lambda I) / det(A), and the residual of
// the last equation at the vector that solves the others with last component 1
// (the one jordan_gaussian_transform returns). Since dA/dlambda = -I,
//     f'(lambda)  = -1 - b^T A^-2 a,   f''(lambda) = -2 b^T A^-3 a,
// which the factors give from four triangular solves of order n - 1.
#pragma once

#include "linalg.hpp"
#include "parallel.hpp"
#include "lane_blocks.hpp"

#include <omp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace decomposition_detail {

// How an evaluation runs its four triangular solves, x = U^-1 u then
// q = L^-1 x, and y = L^-T l then w = U^-T y. Each is sequential, column by
// column: a component is final only when every earlier one has been
// subtracted from its partial sum.
//  - component_chains, the decomposition's form: x then q on one half of the team,
//    y then w on the other, each solve a chain. The component of step k and
//    its partial sum belong to member k mod (the half's size); the owner
//    forms the component as soon as its last update is made and publishes
//    it, and every member updates its own partial sums by each component as
//    it is published, the next step's first and singly, the others eight at
//    a time. No barrier: a member waits only for the component it needs
//    next, so a step costs about one multiply-add, a division and a handover
//    between cores. A team of one solves as two_members does.
//  - two_members: x then q on member 0, y then w on member 1, each alone,
//    while the others spin until both are done: slower than the chains, as
//    each solve waits for one member's n^2 / 16 batches, but the simplest
//    form, kept for tests that run every form at every order and team size.
// Both give the same bits. (Sharing each column's updates over the whole
// team, one barrier per column, is slower still: a column's step is mostly
// its division, which every member would repeat, and its barrier.)
enum class solve_form { two_members, component_chains };

inline constexpr solve_form every_solve_form[] = {solve_form::two_members, solve_form::component_chains};

struct last_pivot {
    hp_float value;
    hp_float slope;     // d value / d lambda
    hp_float curvature; // d^2 value / d lambda^2
};

// The elimination keeps the rounding sequence of jordan_gaussian_transform:
// each pivot row is divided by its pivot, then multiplied into the rows below,
// so the last pivot is bit-for-bit the last diagonal cell that the Gauss-Jordan
// elimination of matrix - lambda I leaves (the rows below a pivot are all it
// needs, so the rows above are left alone: about n^3 / 3 multiply-adds instead
// of n^3 / 2).
//
// An exactly zero pivot is exchanged with the first row below it that holds a
// non-zero in its column, by the rule of jordan_gaussian_transform
// (linalg_detail::row_for_zero_pivot); the value is then
// that of the exchanged rows and the derivatives are NaN. When no row below
// holds one, M - lambda I is singular and the value is exactly 0.
class team_last_pivot {
public:
    // What each thread keeps for itself: the pivots, which every thread forms,
    // and the count of its evaluations, of the one team_last_pivot that the
    // scratch serves.
    struct scratch {
        explicit scratch(std::uint64_t n);
        hp_vector pivots;
        std::uint64_t evaluations = 0;
    };

    // matrix: order >= 1, unchanged while the object lives.
    explicit team_last_pivot(const hp_matrix& matrix, solve_form form = solve_form::component_chains);

    // Whether the calling thread of the region is one of the work team's,
    // which make every call below; the other threads make none.
    bool has_this_thread() const { return team_.has_this_thread(); }
    int planned_team_size() const { return team_.planned_size(); }

    // Every member of the team calls it once, before evaluating.
    void allocate();

    // f, f' and f'' at lambda. Every member of the team calls it with the same
    // lambda and its own scratch, and receives the same bits, whatever the
    // team size and solve form: every cell is computed by one thread with a
    // fixed sequence of roundings, and every value that all threads need is
    // formed by each of them with the same operations. One barrier per
    // elimination step, then the solves (solve_form); the cells of each step
    // are handed out as the members ask for them (work_team::share), eight
    // columns of a row to a unit of the elimination, its products formed
    // eight at a time.
    last_pivot evaluate(const hp_float& lambda, scratch& mine);

private:
    // One cache line each, as each has its own writer.
    struct alignas(64) published_mark {
        std::atomic<std::uint64_t> evaluation{0};
    };
    // The units of an elimination step that a member still offers: the next
    // of its own (in the high 32 bits) and the end of them (in the low 32
    // bits).
    struct alignas(64) offered_units {
        std::atomic<std::uint64_t> range{0};
    };

    bool exchange_zero_pivot(std::uint64_t i, scratch& mine);
    void load_shifted_matrix(const hp_float& lambda, scratch& mine);
    hp_float eliminate(const hp_float& lambda, scratch& mine, bool& exchanged);
    void offer_own_units(std::uint64_t step);
    void subtract_pivot_row_below(std::uint64_t i);
    void solve_by_two_members(scratch& mine);
    void solve_in_chains(scratch& mine);
    template <class RightSide>
    void solve_chain(hp_vector& solution, hp_vector& sums, RightSide right_side, bool backward, bool by_row,
                     const hp_vector* pivots, published_mark* published, int member, int members,
                     std::uint64_t evaluation);
    template <class RightSide>
    void solve_alone(hp_vector& solution, hp_vector& sums, RightSide right_side, bool backward, bool by_row,
                     const hp_vector* pivots);

    // The lanes of the pivot row of step i from column i + 1 on, or nullptr
    // where the products are formed one at a time.
    linalg_detail::lane_row* pivot_lanes(std::uint64_t i) { return lanes_in_use_ ? &pivot_lanes_[i % 2] : nullptr; }

    const hp_matrix& matrix_;
    const std::uint64_t n_;
    hp_matrix m_;            // matrix - lambda I as the elimination leaves it
    hp_vector x_sums_, y_sums_, w_sums_, q_sums_; // the solves' partial sums
    work_team team_;
    solve_form form_;
    hp_vector x_, y_, w_, q_; // their solutions, shared
    // For component_chains: published_[s][k], for the solves s = x, y, q, w,
    // holds the number of the last evaluation whose component k of that
    // solve is formed.
    std::unique_ptr<published_mark[]> published_[4];
    // The two members' solves completed, two per evaluation in that form.
    alignas(64) std::atomic<std::uint64_t> chains_solved_{0};
    // offered_[i % 2][member] for step i: set before the barrier that ends
    // step i - 1, when no member reads step i - 2's set any more.
    std::unique_ptr<offered_units[]> offered_[2];
    // Written by thread 0 between two barriers when a pivot is zero.
    bool singular_ = false;
    hp_float exchanged_pivot_;
    // Step i reads set i % 2 while it forms row i + 1 into the other.
    bool lanes_in_use_;
    linalg_detail::lane_row pivot_lanes_[2];
};

// What work(solver, mine) returns on thread 0, work running on every member of
// the team of a team_last_pivot of matrix (order >= 1) in a parallel region of
// its own, each member with its own scratch.
template <class Work>
auto on_last_pivot_team(const hp_matrix& matrix, Work work, solve_form form = solve_form::component_chains)
{
    team_last_pivot solver(matrix, form);
    decltype(work(solver, std::declval<team_last_pivot::scratch&>())) result{};
#pragma omp parallel if (solver.planned_team_size() > 1)
    if (solver.has_this_thread()) {
        solver.allocate();
        team_last_pivot::scratch mine(matrix.size());
        auto own = work(solver, mine);
        if (omp_get_thread_num() == 0)
            result = std::move(own);
    }
    return result;
}

} // namespace decomposition_detail

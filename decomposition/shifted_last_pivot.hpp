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
#include "team_kernels.hpp"

#include <omp.h>

#include <atomic>
#include <cstdint>
#include <utility>

namespace decomposition_detail {

// How an evaluation runs its four triangular solves.
//  - team_columns: column by column, every member forming each component and
//    the team sharing the updates of the partial sums, one barrier per column;
//  - two_members: x = U^-1 u then q = L^-1 x on one member, y = L^-T l then
//    w = U^-T y on another, each alone, while the others spin until both are
//    done. At small orders a column holds a few blocks of eight rows, and a
//    column step of the team is mostly its division, which every member
//    repeats, and its barrier.
// Both give the same bits.
enum class solve_form { chosen_by_order, team_columns, two_members };

// The largest order whose solves take the two_members form: measured, the
// two members' solves take 0.6 to 0.8 of the team's at orders 12 to 25 and
// about as long at 50 to 60, on teams of 2 to 15.
inline constexpr std::uint64_t largest_order_solved_by_two_members = 50;
// The same where the products are scalar (the mulx and mpfr paths), each
// about four times as costly: at order 50 the two members' solves made the
// refinement 1.4 times as long there, at order 25 1.05 times.
inline constexpr std::uint64_t largest_order_solved_by_two_members_scalar = 16;

// For tests: while not chosen_by_order, every team_last_pivot constructed
// solves in that form, so that both forms run at every order and team size.
// Outside parallel regions only.
void force_solve_form(solve_form form);

// force_solve_form(form) for the scope of the object.
class forced_solve_form {
public:
    explicit forced_solve_form(solve_form form) { force_solve_form(form); }
    ~forced_solve_form() { force_solve_form(solve_form::chosen_by_order); }
    forced_solve_form(const forced_solve_form&) = delete;
    forced_solve_form& operator=(const forced_solve_form&) = delete;
};

inline constexpr solve_form both_solve_forms[] = {solve_form::team_columns, solve_form::two_members};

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
    // and the solutions of the triangular solves.
    struct scratch {
        explicit scratch(std::uint64_t n);
        hp_vector pivots, x, y, w, q;
        // This member's evaluations in the two_members form, of the one
        // team_last_pivot that the scratch serves.
        std::uint64_t solved_by_two_members = 0;
    };

    // matrix: order >= 1, unchanged while the object lives.
    explicit team_last_pivot(const hp_matrix& matrix);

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
    // elimination step, and per step of each solve or one wait for all of
    // them (solve_form); the cells of each step are handed out as the members ask
    // for them (work_team::share), eight columns of a row to a unit of the
    // elimination, its products formed eight at a time.
    last_pivot evaluate(const hp_float& lambda, scratch& mine);

private:
    bool exchange_zero_pivot(std::uint64_t i, scratch& mine);
    void load_shifted_matrix(const hp_float& lambda, scratch& mine);
    hp_float eliminate(const hp_float& lambda, scratch& mine, bool& exchanged);
    void solve_for_derivatives(scratch& mine);
    void subtract_solved_components(hp_vector& by_column, hp_vector& by_row, const hp_float& c, const hp_float& d,
                                    std::uint64_t j, bool from_last, std::uint64_t begin, std::uint64_t end);
    void solve_by_two_members(scratch& mine);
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
    bool by_two_members_ = false;
    hp_vector x_, y_, w_, q_; // their solutions, shared, in the two_members form
    // The two members' solves completed, two per evaluation in that form.
    alignas(64) std::atomic<std::uint64_t> chains_solved_{0};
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
auto on_last_pivot_team(const hp_matrix& matrix, Work work)
{
    team_last_pivot solver(matrix);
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

// start_progress, report_level, report_eigenvector, finish_progress -- the
// progress of a running decomposition in multiply-adds, or its "*" marks
#include "robust_steps.hpp"

#include <iostream>

namespace decomposition_detail {

namespace {

// Until the first levels have run, a level is taken to need this many passes
// and residual evaluations (random matrices of order 50 average about 270 and 6).
constexpr double passes_guess = 300;
constexpr double evaluations_guess = 6;

struct progress_state {
    const svd_progress_observer* observer = nullptr;
    std::uint64_t m = 0, n = 0;
    std::uint64_t levels_done = 0;
    double passes = 0, evaluations = 0; // over the levels done
    double done = 0;
};

progress_state state;

double cube(double r) { return r * r * r; }

// Multiply-adds of a level of order r: its passes, the residual evaluations of
// its refinement (a forward elimination each), and for r >= 2 the solve of its
// null vector and the two products of its deflation.
double level_work(double r, double passes, double evaluations)
{
    return passes * r * r + evaluations * cube(r) / 3 + (r >= 2 ? 2.5 * cube(r) : 0);
}

// What is left: the levels not yet run at the passes per level seen so far,
// the eigenvector solves of the deepest level, and U.
double work_left()
{
    const double passes = state.levels_done ? state.passes / state.levels_done : passes_guess;
    const double evaluations = state.levels_done ? state.evaluations / state.levels_done : evaluations_guess;
    double left = 0;
    for (std::uint64_t r = state.n - state.levels_done; r >= 1; --r)
        left += level_work(static_cast<double>(r), passes, evaluations);
    const double n = static_cast<double>(state.n);
    return left + n * cube(n) / 2 + static_cast<double>(state.m) * n * n;
}

void notify(std::uint64_t level, double left)
{
    svd_progress p;
    p.level = level;
    p.levels = state.n;
    p.work_done = state.done;
    p.work_total = state.done + left;
    (*state.observer)(p);
}

} // namespace

void start_progress(std::uint64_t m, std::uint64_t n, const svd_progress_observer* observer)
{
    state = progress_state{};
    if (observer == nullptr || !*observer)
        return;
    state.observer = observer;
    state.m = m;
    state.n = n;
    // A^T A is formed before the first level.
    state.done = static_cast<double>(m) * static_cast<double>(n) * static_cast<double>(n);
    notify(0, work_left());
}

void report_level(std::uint64_t level, std::uint64_t order, std::uint64_t passes,
                  std::uint64_t residual_evaluations)
{
    if (state.observer == nullptr) {
        // Flushed at once: the marks are the only sign of progress in a long run.
        std::cout << "*" << std::flush;
        return;
    }
    state.levels_done = level + 1;
    state.passes += static_cast<double>(passes);
    state.evaluations += static_cast<double>(residual_evaluations);
    state.done += level_work(static_cast<double>(order), static_cast<double>(passes),
                             static_cast<double>(residual_evaluations));
    notify(state.levels_done, work_left());
}

void report_eigenvector(std::uint64_t k, std::uint64_t order)
{
    if (state.observer == nullptr)
        return;
    const double n = static_cast<double>(order);
    if (k == 0)
        state.levels_done = state.n;
    else
        state.done += cube(n) / 2;
    const double solves_left = static_cast<double>(order - k);
    notify(state.n, solves_left * cube(n) / 2 + static_cast<double>(state.m) * n * n);
}

void finish_progress()
{
    if (state.observer != nullptr) {
        state.done += static_cast<double>(state.m) * static_cast<double>(state.n) *
                      static_cast<double>(state.n) / 2;
        notify(state.n, 0);
    }
    state = progress_state{};
}

} // namespace decomposition_detail

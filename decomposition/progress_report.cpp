// decomposition_progress -- the progress of a running decomposition in
// weighted multiply-adds, or its "*" marks
#include "progress_report.hpp"

#include <iostream>

namespace decomposition_detail {

namespace {

// The work model counts a multiply-add of the power iteration's passes as
// one; every other operation is weighted by its cost beside it, and each pass
// or elimination step by its team's barrier. The weights are fitted to the
// phase timers of random matrices of orders 20 to 80 on four threads (see
// docs/performance.md); the time left is only as good as the fit.
constexpr double pass_overhead = 130;
constexpr double refinement_weight = 1.05;
constexpr double refinement_step_overhead = 220;
constexpr double deflation_weight = 0.5;
constexpr double deflation_step_overhead = 770;
constexpr double solve_weight = 0.95;
constexpr double solve_step_overhead = 330;
constexpr double product_weight = 1;
// The bounds' interval products by MPFR, two directed roundings each.
constexpr double bounds_weight = 6.2;

// Until enough levels have run, their passes are taken for this many levels
// of passes_per_order passes per unit of the order, about what random
// matrices take; the refinement's evaluations are nearly the same at every
// level.
constexpr double prior_levels = 4;
constexpr double passes_per_order = 6;
constexpr double evaluations_guess = 6;

double cube(double r) { return r * r * r; }

// A level of order r: its passes, the residual evaluations of its refinement
// (a forward elimination each), and for r >= 2 the solve of its null vector
// and the two products of its deflation.
double level_work(double r, double passes, double evaluations)
{
    const double refinement = evaluations * (cube(r) / 3 + refinement_step_overhead * r);
    const double deflation = r >= 2 ? 2.5 * cube(r) + deflation_step_overhead * r : 0;
    return passes * (r * r + pass_overhead) + refinement_weight * refinement + deflation_weight * deflation;
}

// The Gauss-Jordan solve of one eigenvector of order n.
double solve_work(double n) { return solve_weight * (cube(n) / 2 + solve_step_overhead * n); }

} // namespace

// The levels not yet run, at the passes per level seen so far drawn towards
// the prior while few levels have run.
double decomposition_progress::levels_left() const
{
    const double done = static_cast<double>(levels_done_);
    const double prior = prior_levels * passes_per_order * static_cast<double>(n_);
    const double passes = (prior + passes_) / (prior_levels + done);
    const double evaluations = levels_done_ ? evaluations_ / done : evaluations_guess;
    double left = 0;
    for (std::uint64_t r = n_ - levels_done_; r >= 1; --r)
        left += level_work(static_cast<double>(r), passes, evaluations);
    return left;
}

// The eigenvector solves not yet done, and U = A V S^-1.
double decomposition_progress::eigenvectors_left() const
{
    const double n = static_cast<double>(n_);
    return static_cast<double>(n_ - solves_done_) * solve_work(n) +
           product_weight * static_cast<double>(m_) * n * n;
}

// The residual A - U S V^T and U^T U and V^T V, all as intervals.
double decomposition_progress::bounds_work() const
{
    const double m = static_cast<double>(m_), n = static_cast<double>(n_);
    return bounds_weight * (2 * m * n * n + n * n * (m + n));
}

void decomposition_progress::notify(double left) const
{
    svd_progress p;
    p.level = phase_ == svd_phase::levels ? levels_done_ : n_;
    p.levels = n_;
    p.work_done = done_;
    p.work_total = done_ + left;
    p.phase = phase_;
    (*observer_)(p);
}

double decomposition_progress::work_left() const
{
    const double bounds = bounds_ ? bounds_work() : 0;
    switch (phase_) {
    case svd_phase::levels:
        return levels_left() + eigenvectors_left() + bounds;
    case svd_phase::eigenvectors:
        return eigenvectors_left() + bounds;
    case svd_phase::bounds:
        break;
    }
    return bounds;
}

void decomposition_progress::start(std::uint64_t m, std::uint64_t n, const svd_progress_observer* observer)
{
    const bool bounds = bounds_;
    *this = decomposition_progress{};
    if (observer == nullptr || !*observer)
        return;
    observer_ = observer;
    bounds_ = bounds;
    m_ = m;
    n_ = n;
    // A^T A is formed before the first level.
    done_ = product_weight * static_cast<double>(m) * static_cast<double>(n) * static_cast<double>(n);
    notify(work_left());
}

void decomposition_progress::report_level(std::uint64_t level, std::uint64_t order, std::uint64_t passes,
                                          std::uint64_t residual_evaluations)
{
    if (observer_ == nullptr) {
        // Flushed at once: the marks are the only sign of progress in a long run.
        std::cout << "*" << std::flush;
        return;
    }
    levels_done_ = level + 1;
    passes_ += static_cast<double>(passes);
    evaluations_ += static_cast<double>(residual_evaluations);
    done_ += level_work(static_cast<double>(order), static_cast<double>(passes),
                        static_cast<double>(residual_evaluations));
    notify(work_left());
}

void decomposition_progress::report_eigenvector(std::uint64_t k, std::uint64_t order)
{
    if (observer_ == nullptr)
        return;
    if (phase_ == svd_phase::levels) {
        // The last level, of order 1, is too small to count.
        levels_done_ = n_;
        phase_ = svd_phase::eigenvectors;
    }
    if (k > solves_done_ && k <= n_) {
        done_ += static_cast<double>(k - solves_done_) * solve_work(static_cast<double>(order));
        solves_done_ = k;
    }
    notify(work_left());
}

void decomposition_progress::report_bounds()
{
    if (observer_ == nullptr)
        return;
    if (phase_ != svd_phase::bounds)
        done_ += work_left() - (bounds_ ? bounds_work() : 0);
    phase_ = svd_phase::bounds;
    bounds_ = true;
    notify(bounds_work());
}

void decomposition_progress::finish()
{
    if (observer_ != nullptr) {
        done_ += work_left();
        notify(0);
    }
    *this = decomposition_progress{};
}

} // namespace decomposition_detail

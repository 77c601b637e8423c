// decomposition_progress -- the progress of a running decomposition in
// multiply-adds, or its "*" marks
#include "progress_report.hpp"

#include <iostream>

namespace decomposition_detail {

namespace {

// Until the first levels have run, a level is taken to need this many passes
// and residual evaluations, about what the random matrices take.
constexpr double passes_guess = 300;
constexpr double evaluations_guess = 6;

double cube(double r) { return r * r * r; }

// Multiply-adds of a level of order r: its passes, the residual evaluations of
// its refinement (a forward elimination each), and for r >= 2 the solve of its
// null vector and the two products of its deflation.
double level_work(double r, double passes, double evaluations)
{
    return passes * r * r + evaluations * cube(r) / 3 + (r >= 2 ? 2.5 * cube(r) : 0);
}

} // namespace

// What is left: the levels not yet run at the passes per level seen so far,
// the eigenvector solves of the deepest level, and U.
double decomposition_progress::work_left() const
{
    const double done = static_cast<double>(levels_done_);
    const double passes = levels_done_ ? passes_ / done : passes_guess;
    const double evaluations = levels_done_ ? evaluations_ / done : evaluations_guess;
    double left = 0;
    for (std::uint64_t r = n_ - levels_done_; r >= 1; --r)
        left += level_work(static_cast<double>(r), passes, evaluations);
    const double n = static_cast<double>(n_);
    return left + n * cube(n) / 2 + static_cast<double>(m_) * n * n;
}

void decomposition_progress::notify(std::uint64_t level, double left) const
{
    svd_progress p;
    p.level = level;
    p.levels = n_;
    p.work_done = done_;
    p.work_total = done_ + left;
    (*observer_)(p);
}

void decomposition_progress::start(std::uint64_t m, std::uint64_t n, const svd_progress_observer* observer)
{
    *this = decomposition_progress{};
    if (observer == nullptr || !*observer)
        return;
    observer_ = observer;
    m_ = m;
    n_ = n;
    // A^T A is formed before the first level.
    done_ = static_cast<double>(m) * static_cast<double>(n) * static_cast<double>(n);
    notify(0, work_left());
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
    notify(levels_done_, work_left());
}

void decomposition_progress::report_eigenvector(std::uint64_t k, std::uint64_t order)
{
    if (observer_ == nullptr)
        return;
    const double n = static_cast<double>(order);
    if (k == 0)
        levels_done_ = n_;
    else
        done_ += cube(n) / 2;
    const double solves_left = static_cast<double>(order - k);
    notify(n_, solves_left * cube(n) / 2 + static_cast<double>(m_) * n * n);
}

void decomposition_progress::finish()
{
    if (observer_ != nullptr) {
        done_ += static_cast<double>(m_) * static_cast<double>(n_) * static_cast<double>(n_) / 2;
        notify(n_, 0);
    }
    *this = decomposition_progress{};
}

} // namespace decomposition_detail

// find_dominant_eigenvalue -- power iteration on the first components, then the
// refinement of its estimate to working precision
#include "power_iteration.hpp"
#include "decomposition_context.hpp"
#include "kernel_teams.hpp"
#include "matrix_vector_passes.hpp"
#include "eigenvalue_refinement.hpp"
#include "phase_profile.hpp"
#include "numbers/scalar_ops.hpp"

#include <omp.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace decomposition_detail {

namespace {

// The iterate is shifted back to magnitude 1 when its largest component leaves
// 2^-8192 ... 2^8192: half the exponent range on either side, so a pass cannot
// overflow and components far below the largest are kept as long as possible.
constexpr long rescale_exponent = 8192;

// Components r mod 10^8 n for draws r; with draws below 32768 the component
// is the draw itself.
void draw_start_vector(hp_vector& x, std::uint64_t n, random_sequence& draws)
{
    const auto p = static_cast<std::uint64_t>(std::pow(10.0, 8.0));
    bool all_zero = true;
    do {
        x.assign(n, hp_float());
        for (std::uint64_t k = 0; k < n; ++k) {
            const auto r = static_cast<std::uint64_t>(draws.next());
            x[k] = r % (p * n);
            if (r % (p * n) != 0)
                all_zero = false;
        }
    } while (all_zero); // a zero start vector has no direction to iterate
}

// What one thread saw in its rows of a product: the checks of a pass, folded
// over the team after the pass's barrier.
struct alignas(64) rows_summary {
    bool all_zero = true;
    bool all_finite = true;
    bool any_regular = false; // finite and non-zero
    long largest = 0;         // largest exponent of the regular components
};

// s with the rows begin ... end - 1 of y added.
void summarise(rows_summary& s, const hp_vector& y, std::uint64_t begin, std::uint64_t end)
{
    for (std::uint64_t r = begin; r < end; ++r) {
        const hp_float& c = y[r];
        if (!(c == 0))
            s.all_zero = false;
        if (!isfinite(c))
            s.all_finite = false;
        if (c == 0 || !isfinite(c))
            continue;
        const long e = static_cast<long>(ilogb(c));
        if (!s.any_regular || e > s.largest)
            s.largest = e;
        s.any_regular = true;
    }
}

rows_summary fold(const std::vector<rows_summary>& parts, std::size_t count)
{
    rows_summary all;
    for (std::size_t t = 0; t < count; ++t) {
        const rows_summary& s = parts[t];
        all.all_zero = all.all_zero && s.all_zero;
        all.all_finite = all.all_finite && s.all_finite;
        if (s.any_regular && (!all.any_regular || s.largest > all.largest))
            all.largest = s.largest;
        all.any_regular = all.any_regular || s.any_regular;
    }
    return all;
}

// The power of two that brings the iterate back to magnitude 1 when its
// largest finite component has left the window, else 0. The shift is exact,
// so every later estimate y[0] / z[0] is bit-for-bit the one of the unscaled
// iteration wherever that one stays inside the exponent range.
int rescale_shift(const rows_summary& iterate)
{
    if (!iterate.any_regular ||
        (iterate.largest <= rescale_exponent && iterate.largest >= -rescale_exponent))
        return 0;
    return static_cast<int>(-iterate.largest);
}

// The state of one level's power iteration, kept across the fallback.
//
// The passes run in one parallel region with one barrier each: the rounded
// products of a pass, the costly part, are shared out over the team as cells
// of eight rows, then its rows, each summed in index order by one thread. Pass p reads the iterate from one buffer and writes its product into
// the other; every thread then folds the checks of all rows and takes every
// decision itself, from the same shared data with the same operations, so the
// whole team agrees on the estimate and on when to stop without a second
// barrier. The checks of two successive passes go to two sets of summaries: a
// thread may start the next pass while another still folds this one. Only a
// restart leaves the region: the start vectors are drawn on the initial
// thread.
class power_iteration {
public:
    power_iteration(const hp_matrix& matrix, std::uint64_t max_passes, random_sequence& draws,
                    eigenvalue_search& report)
        : matrix_(matrix), n_(matrix.size()), max_passes_(max_passes), draws_(draws), report_(report), lanes_(matrix),
          products_(n_, hp_vector(n_))
    {
        start();
    }

    // Passes until two successive estimates differ by at most tolerance, or
    // until the level has to stop otherwise; report_.end says which.
    void run(double tolerance)
    {
        while (run_passes(tolerance))
            restart();
    }

    const hp_float& last_estimate() const { return state_.last; }

private:
    // Everything a pass decides on; each thread of the team keeps its own
    // copy, and all copies stay equal.
    struct iteration_state {
        unsigned current = 0;      // buffer holding the iterate
        int shift = 0;             // power of two the iterate is still to be scaled by
        hp_float z0;               // first component of the previous product, scaled like the iterate
        hp_float last;
        std::uint64_t passes_from_start = 0; // from the current start vector
        std::uint64_t nan_run = 0;
        std::uint64_t passes = 0;  // over all restarts and the fallback
        unsigned zero_iterates = 0;
        // The estimate of the last pass is still to be formed and decided on.
        bool estimate_pending = false;
        hp_float estimate_denominator; // z0 of the pass before it
        bool product_finite = true;    // whether that pass's product was
    };

    // How the passes of one region ended.
    struct passes_outcome {
        search_end end = search_end::converged;
        bool restart = false;
    };

    // The passes from the current state until the level ends (false) or
    // needs a new start vector (true).
    bool run_passes(double tolerance)
    {
        work_team team(linalg_detail::team_for_matrix_vector_passes(n_));
        linalg_detail::matrix_vector_passes passes(matrix_, lanes_);
        for (auto& s : summaries_)
            s.assign(static_cast<std::size_t>(omp_get_max_threads()), rows_summary());
        iteration_state final_state;
        passes_outcome outcome;
        state_.passes = report_.passes;
#pragma omp parallel if (team.planned_size() > 1)
        if (team.has_this_thread()) {
            iteration_state s = state_;
            const passes_outcome mine = pass_until_decided(s, team, passes, tolerance);
            if (omp_get_thread_num() == 0) {
                final_state = std::move(s);
                outcome = mine;
            }
        }
        state_ = std::move(final_state);
        report_.passes = state_.passes;
        if (!outcome.restart)
            report_.end = outcome.end;
        return outcome.restart;
    }

    // One member's part of the passes, every member with its own copy s of
    // the state.
    //
    // The estimate of a pass, y[0] / z0, is a division that every thread
    // would otherwise make before the next pass could start. One member makes
    // it instead while the others start the next pass, and the decisions that
    // need it are taken after that pass's barrier, before anything of that
    // pass enters the state: if they end the passes, that pass was only
    // computed ahead, and the state is the one the estimate's own pass left.
    passes_outcome pass_until_decided(iteration_state& s, work_team& team, linalg_detail::matrix_vector_passes& passes,
                                      double tolerance)
    {
        const auto threads = static_cast<std::size_t>(team.size());
        const auto thread = static_cast<std::size_t>(team.thread());
        const bool divides = team.thread() == team.size() - 1;
        hp_vector scaled;
        std::uint64_t pass = 0; // of this region
        for (;;) {
            if (s.passes >= max_passes_) {
                if (s.estimate_pending) {
                    hp_float lambda;
                    scalar_ops::divide(lambda, buffers_[s.current][0], s.estimate_denominator);
                    if (const auto decided = after_estimate(s, lambda, tolerance))
                        return *decided;
                }
                return {search_end::bound_reached, false};
            }
            // Scaling the iterate here, not in the buffer, saves a barrier;
            // the product sees the same scaled values either way.
            const hp_vector* x = &buffers_[s.current];
            if (s.shift != 0) {
                scaled.resize(n_);
                for (std::uint64_t k = 0; k < n_; ++k)
                    scaled[k] = ldexp((*x)[k], s.shift);
                x = &scaled;
            }
            // The previous pass's y is this pass's unscaled iterate, which no
            // thread writes before the next barrier.
            hp_float& estimate = estimates_[s.passes % 2];
            if (s.estimate_pending && divides)
                scalar_ops::divide(estimate, buffers_[s.current][0], s.estimate_denominator);
            hp_vector& y = buffers_[1 - s.current];
            std::vector<rows_summary>& pass_summaries = summaries_[s.passes % 2];
            rows_summary& mine = pass_summaries[thread];
            mine = rows_summary();
            // An unscaled iterate is the previous pass's product, which that
            // pass has converted for this one.
            passes.pass(team, *x, pass > 0 && s.shift == 0, products_, y, pass,
                        [&](std::uint64_t begin, std::uint64_t end) { summarise(mine, y, begin, end); });
            ++pass;
            team.wait();
            if (s.estimate_pending)
                if (const auto decided = after_estimate(s, estimate, tolerance))
                    return *decided;
            ++s.passes;
            if (const auto decided = after_pass(s, y, fold(pass_summaries, threads)))
                return *decided;
        }
    }

    // The decisions of a pass whose product y is complete that do not need
    // its estimate: a zero product, the rescaling of the next pass, and what
    // the estimate is to be formed from.
    std::optional<passes_outcome> after_pass(iteration_state& s, const hp_vector& y, const rows_summary& product) const
    {
        if (product.all_zero) {
            if (++s.zero_iterates == zero_iterate_limit) {
                s.last = 0;
                return passes_outcome{search_end::zero_iterate, false};
            }
            return passes_outcome{search_end::converged, true};
        }
        s.estimate_pending = s.passes_from_start > 0;
        if (s.estimate_pending) {
            s.estimate_denominator = s.z0;
            s.product_finite = product.all_finite;
        } else {
            s.nan_run = 0;
        }
        s.z0 = y[0];
        s.current = 1 - s.current;
        ++s.passes_from_start;
        s.shift = rescale_shift(product);
        if (s.shift != 0)
            s.z0 = ldexp(s.z0, s.shift);
        return std::nullopt;
    }

    // The decisions of that pass that need its estimate lambda: whether it
    // has converged, or cannot converge from this start vector.
    std::optional<passes_outcome> after_estimate(iteration_state& s, const hp_float& lambda, double tolerance) const
    {
        s.estimate_pending = false;
        const bool converged = abs(lambda - s.last) <= tolerance;
        s.last = lambda;
        if (converged)
            return passes_outcome{search_end::converged, false};
        if (isnan(s.last)) {
            // Scaling keeps every component finite or not as it was.
            if (!s.product_finite)
                return passes_outcome{search_end::hopeless, false};
            // Both first components have been zero in n + 1 successive
            // passes, so by the Cayley-Hamilton recurrence they stay zero:
            // this start vector never shows the first component.
            if (++s.nan_run >= n_)
                return passes_outcome{search_end::converged, true};
        } else {
            s.nan_run = 0;
        }
        return std::nullopt;
    }

    void start()
    {
        draw_start_vector(buffers_[0], n_, draws_);
        buffers_[1].assign(n_, hp_float());
        state_.current = 0;
        state_.shift = 0;
        state_.z0 = 0;
        state_.last = 0;
        state_.passes_from_start = 0;
        state_.nan_run = 0;
        state_.estimate_pending = false;
    }

    void restart()
    {
        ++report_.restarts;
        start();
    }

    const hp_matrix& matrix_;
    std::uint64_t n_;
    std::uint64_t max_passes_;
    random_sequence& draws_;
    eigenvalue_search& report_;
    // The matrix in the lanes of the batched products, for every pass.
    linalg_detail::matrix_lanes lanes_;
    hp_vector buffers_[2];
    hp_matrix products_;
    // What each thread saw in its rows, for the passes of two parities.
    std::vector<rows_summary> summaries_[2];
    // The estimates formed ahead, for the passes of two parities.
    hp_float estimates_[2];
    iteration_state state_;
};

// Whether a refined value lies within 1e-6 max(1, |estimate|) of estimate.
bool within_guard(const hp_float& refined, const hp_float& estimate)
{
    return isfinite(refined) && abs(refined - estimate) <= hp_float(1e-6) * larger_of_one_and_abs(estimate);
}

} // namespace

eigenvalue_search find_dominant_eigenvalue(const hp_matrix& matrix, decomposition_context& context,
                                           std::uint64_t max_passes)
{
    eigenvalue_search report;
    power_iteration iteration(matrix, max_passes, context.start_vectors, report);
    {
        const phase_timer timer(context.profile, phase::power_iteration);
        iteration.run(1e-9);
    }
    report.estimate = iteration.last_estimate();
    report.value = iteration.last_estimate();
    if (report.end != search_end::converged)
        return report;

    // The estimate's error is of the order of the tolerance over the gap to
    // the next eigenvalue, far above the working precision.
    refinement refined;
    {
        const phase_timer timer(context.profile, phase::refinement);
        refined = refine_eigenvalue(matrix, iteration.last_estimate(), context.last_pivot_solves);
    }
    report.refinement_steps = refined.steps;
    report.residual_evaluations = refined.evaluations;
    if (within_guard(refined.value, report.estimate)) {
        report.value = refined.value;
        report.refined = true;
        return report;
    }

    // A refinement that left the estimate's neighbourhood has run off towards
    // another root or a pole of f, or the estimate was farther off than the
    // tolerance suggests: the test bounds the change of the estimate, not its
    // error, and where the estimates creep (a ratio to the next eigenvalue
    // near 1) or turn (the components along other eigenvectors fading at
    // different rates), two of them agree to 1e-9 far from the eigenvalue.
    // More passes with a tight tolerance tell the two apart.
    report.guard_fired = true;
    {
        const phase_timer timer(context.profile, phase::power_iteration);
        iteration.run(1e-21);
    }
    report.value = iteration.last_estimate();
    if (report.end == search_end::converged && within_guard(refined.value, report.value)) {
        report.value = refined.value;
        report.refined = true;
    }
    return report;
}

} // namespace decomposition_detail

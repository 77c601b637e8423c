// find_dominant_eigenvalue -- power iteration on the first components, then the
// refinement of its estimate to working precision
#include "power_iteration.hpp"
#include "eigenvalue_refinement.hpp"
#include "phase_profile.hpp"
#include "scalar_ops.hpp"
#include "team_kernels.hpp"
#include "team_barrier.hpp"

#include <omp.h>

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace decomposition_detail {

namespace {

std::vector<eigenvalue_search>* observer = nullptr;

// The iterate is shifted back to magnitude 1 when its largest component leaves
// 2^-8192 ... 2^8192: half the exponent range on either side, so a pass cannot
// overflow and components far below the largest are kept as long as possible.
constexpr long rescale_exponent = 8192;

// Components below 10^8 n, as the start vector has always been drawn; with
// draws below 32768 the component is the draw itself.
void draw_start_vector(hp_vector& x, std::uint64_t n)
{
    const auto p = static_cast<std::uint64_t>(std::pow(10.0, 8.0));
    bool all_zero = true;
    do {
        x.assign(n, hp_float());
        for (std::uint64_t k = 0; k < n; ++k) {
            const auto r = static_cast<std::uint64_t>(draw_random_integer());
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

rows_summary summarise(const hp_vector& y, const static_block& rows)
{
    rows_summary s;
    for (std::uint64_t r = rows.begin; r < rows.end; ++r) {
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
    return s;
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
// The passes run in one parallel region with one barrier each. Pass p reads
// the iterate from one buffer and writes its product into the other; every
// thread then folds the checks of all rows and takes every decision itself,
// from the same shared data with the same operations, so the whole team
// agrees on the estimate and on when to stop without a second barrier. Only
// a restart leaves the region: the start vectors are drawn on the initial
// thread.
class power_iteration {
public:
    power_iteration(const hp_matrix& matrix, std::uint64_t max_passes, eigenvalue_search& report)
        : matrix_(matrix), n_(matrix.size()), max_passes_(max_passes), report_(report)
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
    const hp_float& estimate_before_last() const { return state_.before_last; }

private:
    // Everything a pass decides on; each thread of the team keeps its own
    // copy, and all copies stay equal.
    struct iteration_state {
        unsigned current = 0;      // buffer holding the iterate
        int shift = 0;             // power of two the iterate is still to be scaled by
        hp_float z0;               // first component of the previous product, scaled like the iterate
        hp_float last, before_last;
        std::uint64_t i = 0;
        std::uint64_t nan_run = 0;
        std::uint64_t passes = 0;  // over all restarts and the fallback
        unsigned zero_iterates = 0;
    };

    // The passes from the current state until the level ends (false) or
    // needs a new start vector (true).
    bool run_passes(double tolerance)
    {
        // No team is larger than the number of threads a region may have.
        std::vector<rows_summary> summaries[2];
        summaries[0].resize(static_cast<std::size_t>(omp_get_max_threads()));
        summaries[1].resize(summaries[0].size());
        team_barrier barrier;
        iteration_state outcome;
        bool restart_needed = false;
        search_end end = search_end::converged;
        state_.passes = report_.passes;

#pragma omp parallel
        {
            const auto threads = static_cast<std::size_t>(omp_get_num_threads());
            const auto thread = static_cast<std::size_t>(omp_get_thread_num());
            const static_block rows = static_block::of_this_thread(n_);
            iteration_state s = state_;
            hp_vector scaled;
            search_end my_end = search_end::converged;
            bool my_restart = false;

            for (;;) {
                if (s.passes >= max_passes_) {
                    my_end = search_end::bound_reached;
                    break;
                }
                // Scaling the iterate here, not in the buffer, saves a barrier;
                // the product sees the same scaled values either way.
                const hp_vector& iterate = buffers_[s.current];
                const hp_vector* x = &iterate;
                if (s.shift != 0) {
                    scaled.resize(n_);
                    for (std::uint64_t k = 0; k < n_; ++k)
                        scaled[k] = ldexp(iterate[k], s.shift);
                    x = &scaled;
                }
                hp_vector& y = buffers_[1 - s.current];
                matrix_by_vector_rows(matrix_, *x, y, rows.begin, rows.end);
                std::vector<rows_summary>& pass_summaries = summaries[s.passes % 2];
                pass_summaries[thread] = summarise(y, rows);
                ++s.passes;
                barrier.wait();

                const rows_summary product = fold(pass_summaries, threads);
                if (product.all_zero) {
                    if (++s.zero_iterates == zero_iterate_limit) {
                        s.last = 0;
                        my_end = search_end::zero_iterate;
                    } else {
                        my_restart = true;
                    }
                    break;
                }

                bool converged = false;
                if (s.i > 0) {
                    // On the fast path too: every thread divides before
                    // the next pass can start.
                    hp_float lambda;
                    scalar_ops::divide(lambda, y[0], s.z0);
                    converged = abs(lambda - s.last) <= tolerance;
                    s.before_last = s.last;
                    s.last = lambda;
                }
                s.z0 = y[0];
                s.current = 1 - s.current;
                ++s.i;
                s.shift = rescale_shift(product);
                if (s.shift != 0)
                    s.z0 = ldexp(s.z0, s.shift);
                if (converged) {
                    my_end = search_end::converged;
                    break;
                }

                if (s.i > 1 && isnan(s.last)) {
                    // Scaling keeps every component finite or not as it was.
                    if (!product.all_finite) {
                        my_end = search_end::hopeless;
                        break;
                    }
                    // Both first components have been zero in n + 1 successive
                    // passes, so by the Cayley-Hamilton recurrence they stay
                    // zero: this start vector never shows the first component.
                    if (++s.nan_run >= n_) {
                        my_restart = true;
                        break;
                    }
                } else {
                    s.nan_run = 0;
                }
            }
            if (thread == 0) {
                outcome = std::move(s);
                end = my_end;
                restart_needed = my_restart;
            }
        }

        state_ = std::move(outcome);
        report_.passes = state_.passes;
        if (!restart_needed)
            report_.end = end;
        return restart_needed;
    }

    void start()
    {
        draw_start_vector(buffers_[0], n_);
        buffers_[1].assign(n_, hp_float());
        state_.current = 0;
        state_.shift = 0;
        state_.z0 = 0;
        state_.last = 0;
        state_.before_last = 0;
        state_.i = 0;
        state_.nan_run = 0;
    }

    void restart()
    {
        ++report_.restarts;
        start();
    }

    const hp_matrix& matrix_;
    std::uint64_t n_;
    std::uint64_t max_passes_;
    eigenvalue_search& report_;
    hp_vector buffers_[2];
    iteration_state state_;
};

} // namespace

eigenvalue_search find_dominant_eigenvalue(const hp_matrix& matrix, std::uint64_t max_passes)
{
    eigenvalue_search report;
    power_iteration iteration(matrix, max_passes, report);
    {
        const phase_timer timer(phase::power_iteration);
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
        const phase_timer timer(phase::polish);
        refined = refine_eigenvalue(matrix, iteration.last_estimate());
    }
    report.refinement_steps = refined.steps;
    report.residual_evaluations = refined.evaluations;

    // A refinement that left the estimate's neighbourhood has run off towards
    // another root or a pole of f; more passes with a tight tolerance are the
    // safe way on.
    const hp_float& estimate = report.estimate;
    if (isfinite(refined.value) &&
        abs(refined.value - estimate) <= hp_float(1e-6) * larger_of_one_and_abs(estimate)) {
        report.value = refined.value;
        report.refined = true;
        return report;
    }
    report.guard_fired = true;
    {
        const phase_timer timer(phase::power_iteration);
        iteration.run(1e-21);
    }
    report.value = iteration.last_estimate();
    return report;
}

void set_level_observer(std::vector<eigenvalue_search>* sink) { observer = sink; }

std::vector<eigenvalue_search>* level_observer() { return observer; }

} // namespace decomposition_detail

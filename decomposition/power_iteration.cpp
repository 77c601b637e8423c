// find_dominant_eigenvalue -- power iteration on the first components, then a
// secant polish of the estimate on the residual of the last equation
#include "power_iteration.hpp"
#include "phase_profile.hpp"
#include "numbers.hpp"

#include <omp.h>

#include <cmath>
#include <cstddef>
#include <optional>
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

hp_float larger_of_one_and_abs(const hp_float& lambda)
{
    hp_float a = abs(lambda);
    return a > 1 ? a : hp_float(1);
}

// The state of one level's power iteration, kept across the fallback.
//
// The passes run in one parallel region with two barriers each: the rounded
// products of a pass, the costly part, are spread evenly over the team as
// cells, then each row is summed in index order by one thread. Pass p reads
// the iterate from one buffer and writes its product into the other; every
// thread then folds the checks of all rows and takes every decision itself,
// from the same shared data with the same operations, so the whole team
// agrees on the estimate and on when to stop without a third barrier. Only a
// restart leaves the region: the start vectors are drawn on the initial
// thread.
class power_iteration {
public:
    power_iteration(const hp_matrix& matrix, std::uint64_t max_passes, eigenvalue_search& report)
        : matrix_(matrix), n_(matrix.size()), max_passes_(max_passes), report_(report),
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

    // How the passes of one region ended.
    struct passes_outcome {
        search_end end = search_end::converged;
        bool restart = false;
    };

    // The passes from the current state until the level ends (false) or
    // needs a new start vector (true).
    bool run_passes(double tolerance)
    {
        work_team team(team_for_matrix_vector_passes(n_));
        for (auto& s : summaries_)
            s.assign(static_cast<std::size_t>(omp_get_max_threads()), rows_summary());
        iteration_state final_state;
        passes_outcome outcome;
        state_.passes = report_.passes;
#pragma omp parallel
        if (team.has_this_thread()) {
            iteration_state s = state_;
            const passes_outcome mine = pass_until_decided(s, team, tolerance);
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
    passes_outcome pass_until_decided(iteration_state& s, work_team& team, double tolerance)
    {
        const auto threads = static_cast<std::size_t>(team.size());
        const auto thread = static_cast<std::size_t>(team.thread());
        const static_block rows = team.block(n_);
        const static_block cells = team.block(n_ * n_);
        hp_vector scaled;
        for (;;) {
            if (s.passes >= max_passes_)
                return {search_end::bound_reached, false};
            // Scaling the iterate here, not in the buffer, saves a barrier;
            // the product sees the same scaled values either way.
            const hp_vector* x = &buffers_[s.current];
            if (s.shift != 0) {
                scaled.resize(n_);
                for (std::uint64_t k = 0; k < n_; ++k)
                    scaled[k] = ldexp((*x)[k], s.shift);
                x = &scaled;
            }
            matrix_vector_products(matrix_, *x, products_, cells.begin, cells.end);
            team.wait();
            hp_vector& y = buffers_[1 - s.current];
            sum_product_rows(products_, y, rows.begin, rows.end);
            std::vector<rows_summary>& pass_summaries = summaries_[s.passes % 2];
            pass_summaries[thread] = summarise(y, rows);
            ++s.passes;
            team.wait();
            if (const auto decided = after_pass(s, y, fold(pass_summaries, threads), tolerance))
                return *decided;
        }
    }

    // The decisions of a pass whose product y is complete: the estimate, the
    // rescaling of the next pass, and whether the passes end here.
    std::optional<passes_outcome> after_pass(iteration_state& s, const hp_vector& y, const rows_summary& product,
                                             double tolerance) const
    {
        if (product.all_zero) {
            if (++s.zero_iterates == zero_iterate_limit) {
                s.last = 0;
                return passes_outcome{search_end::zero_iterate, false};
            }
            return passes_outcome{search_end::converged, true};
        }
        bool converged = false;
        if (s.i > 0) {
            // On the fast path too: every thread divides before the next
            // pass can start.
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
        if (converged)
            return passes_outcome{search_end::converged, false};
        if (s.i > 1 && isnan(s.last)) {
            // Scaling keeps every component finite or not as it was.
            if (!product.all_finite)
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
    hp_matrix products_;
    // What each thread saw in its rows, for the passes of two parities.
    std::vector<rows_summary> summaries_[2];
    iteration_state state_;
};

struct secant_result {
    hp_float value;
    unsigned steps = 0;
    unsigned evaluations = 0; // of last_equation_residual
};

// Secant iteration on f = last_equation_residual from the two points
// (previous, current). Stops when a step is at most 2^-4000 max(1, |lambda|),
// when f is exactly zero, after secant_step_limit steps, or when a step below
// 2^-200 max(1, |lambda|) is no smaller than the one before it: rounding noise
// in f has then taken over, and that last step is discarded. The difference of
// the two starting points counts as the step before the first one.
template <class Residual>
secant_result secant_iteration(const Residual& f, hp_float previous, hp_float current)
{
    const hp_float converged_step = ldexp(hp_float(1), -4000);
    const hp_float noise_step = ldexp(hp_float(1), -200);

    secant_result result;
    hp_float f_previous = f(previous);
    hp_float f_current = f(current);
    result.evaluations = 2;
    hp_float last_step = abs(current - previous);
    if (f_current == 0 || last_step <= converged_step * larger_of_one_and_abs(current)) {
        result.value = current;
        return result;
    }

    while (result.steps < secant_step_limit) {
        const hp_float next =
            current - f_current * (current - previous) / (f_current - f_previous);
        ++result.steps;
        const hp_float step = abs(next - current);
        const hp_float scale = larger_of_one_and_abs(next);
        if (!isfinite(next) || step <= converged_step * scale) {
            current = next;
            break;
        }
        if (step < noise_step * scale && step >= last_step)
            break;
        previous = std::move(current);
        f_previous = std::move(f_current);
        current = next;
        f_current = f(current);
        ++result.evaluations;
        last_step = step;
        if (f_current == 0)
            break;
    }
    result.value = current;
    return result;
}

// matrix - lambda I and its Gauss-Jordan elimination for a team that stays
// together over several of them: every member of its work team makes each
// call, with the same arguments; the other threads of the region make none. Keeping the team in one parallel region
// spares a region per solve, and a region costs a time slice whenever one of
// its threads has lost its core: the runtime's threads spin at its end.
class team_shifted_elimination {
public:
    // buffers: how many reduced matrices stay readable at once.
    team_shifted_elimination(const hp_matrix& matrix, unsigned buffers)
        : matrix_(matrix), n_(matrix.size()), reduced_(buffers), team_(team_for_elimination(n_)),
          elimination_(team_)
    {
        for (auto& m : reduced_)
            m.resize(n_);
    }

    bool has_this_thread() const { return team_.has_this_thread(); }

    // The rows of the buffers, allocated by the static split of the rows.
    void allocate()
    {
        const static_block rows = team_.block(n_);
        for (auto& m : reduced_)
            for (std::uint64_t r = rows.begin; r < rows.end; ++r)
                m[r].resize(n_);
        team_.wait();
    }

    // The reduced form of matrix - lambda I, the matrix that
    // jordan_gaussian_transform reads its result from, in the given buffer.
    // Every thread can read it until it makes the next call that uses the
    // same buffer.
    const hp_matrix& reduce(const hp_float& lambda, unsigned buffer)
    {
        hp_matrix& m = reduced_[buffer];
        // The cells split as in subtract_from_diagonal.
        const static_block cells = team_.block(n_ * n_);
        for (std::uint64_t c = cells.begin; c < cells.end; ++c) {
            const std::uint64_t i = c / n_;
            const std::uint64_t j = c % n_;
            if (i == j)
                m[i][j] = matrix_[i][j] - lambda;
            else
                m[i][j] = matrix_[i][j];
        }
        team_.wait();
        elimination_.run(m);
        return m;
    }

    // last_equation_residual(matrix, lambda) from the reduced matrix for
    // lambda: the last row of matrix - lambda I times the null vector, every
    // product and sum in the order of the serial definition.
    hp_float residual(const hp_float& lambda, const hp_matrix& reduced) const
    {
        const hp_vector& last_row = matrix_[n_ - 1];
        hp_float f = 0;
        for (std::uint64_t j = 0; j + 1 < n_; ++j)
            scalar_ops::multiply_add(f, last_row[j], -reduced[j][n_ - 1]);
        const hp_float diagonal = last_row[n_ - 1] - lambda;
        const hp_float t = diagonal * hp_float(1);
        f += t;
        return f;
    }

    const hp_matrix& buffer(unsigned k) const { return reduced_[k]; }

private:
    const hp_matrix& matrix_;
    const std::uint64_t n_;
    std::vector<hp_matrix> reduced_;
    work_team team_;
    team_elimination elimination_;
};

// The whole polish in one parallel region: every member runs the secant
// iteration itself, on the same values, and the team computes each residual
// together.
secant_result polish_by_secant(const hp_matrix& matrix, const hp_float& previous, const hp_float& current)
{
    team_shifted_elimination solver(matrix, 2);
    secant_result polished;
#pragma omp parallel
    if (solver.has_this_thread()) {
        solver.allocate();
        // Consecutive residuals use alternate buffers: a thread still reading
        // one result never meets a team already writing the next.
        unsigned calls = 0;
        const auto f = [&](const hp_float& lambda) {
            return solver.residual(lambda, solver.reduce(lambda, calls++ % 2));
        };
        secant_result mine = secant_iteration(f, previous, current);
        if (omp_get_thread_num() == 0)
            polished = std::move(mine);
    }
    return polished;
}

} // namespace

void subtract_from_diagonal(const hp_matrix& matrix, const hp_float& lambda, hp_matrix& result)
{
    const std::uint64_t n = matrix.size();
    result.resize(n);
#pragma omp parallel for schedule(static)
    for (std::uint64_t i = 0; i < n; ++i)
        result[i].resize(n);
#pragma omp parallel for collapse(2) schedule(static)
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j) {
            if (i == j)
                result[i][j] = matrix[i][j] - lambda;
            else
                result[i][j] = matrix[i][j];
        }
}

hp_float last_equation_residual(const hp_matrix& matrix, const hp_float& lambda)
{
    team_shifted_elimination solver(matrix, 1);
    hp_float f;
#pragma omp parallel
    if (solver.has_this_thread()) {
        solver.allocate();
        hp_float mine = solver.residual(lambda, solver.reduce(lambda, 0));
        if (omp_get_thread_num() == 0)
            f = std::move(mine);
    }
    return f;
}

void shifted_null_vector(const hp_matrix& matrix, const hp_float& lambda, hp_vector& x)
{
    if (matrix.empty())
        return;
    team_shifted_elimination solver(matrix, 1);
#pragma omp parallel
    if (solver.has_this_thread()) {
        solver.allocate();
        solver.reduce(lambda, 0);
    }
    append_null_vector(solver.buffer(0), x);
}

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
    secant_result polished;
    {
        const phase_timer timer(phase::polish);
        polished = polish_by_secant(matrix, iteration.estimate_before_last(), iteration.last_estimate());
    }
    report.secant_steps = polished.steps;
    report.residual_evaluations = polished.evaluations;

    // A polish that left the estimate's neighbourhood has run off towards
    // another root or a pole of f; more passes with a tight tolerance are the
    // safe way on.
    const hp_float& estimate = report.estimate;
    if (isfinite(polished.value) &&
        abs(polished.value - estimate) <= hp_float(1e-6) * larger_of_one_and_abs(estimate)) {
        report.value = polished.value;
        report.polished = true;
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

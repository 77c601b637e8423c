// find_dominant_eigenvalue -- power iteration on the first components, then a
// secant polish of the estimate on the residual of the last equation
#include "power_iteration.hpp"

#include <cmath>
#include <utility>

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

bool is_zero_vector(const hp_vector& x)
{
    for (const auto& c : x)
        if (!(c == 0))
            return false;
    return true;
}

bool is_finite_vector(const hp_vector& x)
{
    for (const auto& c : x)
        if (!isfinite(c))
            return false;
    return true;
}

// Multiplies x and z by the same power of two when the largest finite
// component of x leaves the window. The shift is exact, so every later
// estimate y[0] / z[0] is bit-for-bit the one of the unscaled iteration
// wherever that one stays inside the exponent range.
void rescale(hp_vector& x, hp_vector& z)
{
    bool any = false;
    long largest = 0;
    for (const auto& c : x) {
        if (c == 0 || !isfinite(c))
            continue;
        const long e = static_cast<long>(ilogb(c));
        if (!any || e > largest)
            largest = e;
        any = true;
    }
    if (!any || (largest <= rescale_exponent && largest >= -rescale_exponent))
        return;
    const int shift = static_cast<int>(-largest);
    for (auto& c : x)
        c = ldexp(c, shift);
    for (auto& c : z)
        c = ldexp(c, shift);
}

hp_float larger_of_one_and_abs(const hp_float& lambda)
{
    hp_float a = abs(lambda);
    return a > 1 ? a : hp_float(1);
}

// The state of one level's power iteration, kept across the fallback.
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
        for (;;) {
            if (report_.passes >= max_passes_) {
                report_.end = search_end::bound_reached;
                return;
            }
            matrix_by_vector(matrix_, x_, y_);
            ++report_.passes;

            if (is_zero_vector(y_)) {
                if (++zero_iterates_ == zero_iterate_limit) {
                    last_ = 0;
                    report_.end = search_end::zero_iterate;
                    return;
                }
                restart();
                continue;
            }

            bool converged = false;
            if (i_ > 0) {
                const hp_float lambda = y_[0] / z_[0];
                converged = abs(lambda - last_) <= tolerance;
                before_last_ = last_;
                last_ = lambda;
            }
            z_ = y_;
            std::swap(x_, y_);
            ++i_;
            rescale(x_, z_);
            if (converged) {
                report_.end = search_end::converged;
                return;
            }

            if (i_ > 1 && isnan(last_)) {
                if (!is_finite_vector(x_)) {
                    report_.end = search_end::hopeless;
                    return;
                }
                // Both first components have been zero in n + 1 successive
                // passes, so by the Cayley-Hamilton recurrence they stay zero:
                // this start vector never shows the first component.
                if (++nan_run_ >= n_) {
                    restart();
                    continue;
                }
            } else {
                nan_run_ = 0;
            }
        }
    }

    const hp_float& last_estimate() const { return last_; }
    const hp_float& estimate_before_last() const { return before_last_; }

private:
    void start()
    {
        draw_start_vector(x_, n_);
        y_.assign(n_, hp_float());
        z_.assign(n_, hp_float());
        last_ = 0;
        before_last_ = 0;
        i_ = 0;
        nan_run_ = 0;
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
    hp_vector x_, y_, z_;
    hp_float last_, before_last_;
    std::uint64_t i_ = 0;
    std::uint64_t nan_run_ = 0;
    unsigned zero_iterates_ = 0;
};

struct secant_result {
    hp_float value;
    unsigned steps = 0;
};

// Secant iteration on f = last_equation_residual from the two points
// (previous, current). Stops when a step is at most 2^-4000 max(1, |lambda|),
// when f is exactly zero, after secant_step_limit steps, or when a step below
// 2^-200 max(1, |lambda|) is no smaller than the one before it: rounding noise
// in f has then taken over, and that last step is discarded. The difference of
// the two starting points counts as the step before the first one.
secant_result polish_by_secant(const hp_matrix& matrix, hp_float previous, hp_float current)
{
    const hp_float converged_step = ldexp(hp_float(1), -4000);
    const hp_float noise_step = ldexp(hp_float(1), -200);

    secant_result result;
    hp_float f_previous = last_equation_residual(matrix, previous);
    hp_float f_current = last_equation_residual(matrix, current);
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
        f_current = last_equation_residual(matrix, current);
        last_step = step;
        if (f_current == 0)
            break;
    }
    result.value = current;
    return result;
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
    const std::uint64_t n = matrix.size();
    hp_matrix shifted;
    subtract_from_diagonal(matrix, lambda, shifted);
    const hp_vector last_row = shifted[n - 1];
    hp_vector v;
    jordan_gaussian_transform(std::move(shifted), v);
    hp_float f = 0;
    for (std::uint64_t j = 0; j < n; ++j) {
        const hp_float t = last_row[j] * v[j];
        f += t;
    }
    return f;
}

eigenvalue_search find_dominant_eigenvalue(const hp_matrix& matrix, std::uint64_t max_passes)
{
    eigenvalue_search report;
    power_iteration iteration(matrix, max_passes, report);
    iteration.run(1e-9);
    report.estimate = iteration.last_estimate();
    report.value = iteration.last_estimate();
    if (report.end != search_end::converged)
        return report;

    // The estimate's error is of the order of the tolerance over the gap to
    // the next eigenvalue, far above the working precision.
    const secant_result polished =
        polish_by_secant(matrix, iteration.estimate_before_last(), iteration.last_estimate());
    report.secant_steps = polished.steps;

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
    iteration.run(1e-21);
    report.value = iteration.last_estimate();
    return report;
}

void set_level_observer(std::vector<eigenvalue_search>* sink) { observer = sink; }

std::vector<eigenvalue_search>* level_observer() { return observer; }

} // namespace decomposition_detail

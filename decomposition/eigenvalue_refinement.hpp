// The refinement of a power-iteration estimate to working precision: Halley's
// iteration on the last pivot of matrix - lambda I, whose roots are the
// eigenvalues with a non-zero last eigenvector component.
#pragma once

#include "linalg.hpp"
#include "numbers/scalar_ops.hpp"
#include "shifted_last_pivot.hpp"

#include <limits>

namespace decomposition_detail {

// Cubic convergence takes the estimate's 30 bits to 4096 in five steps, a pair
// of close eigenvalues a few more; the limit only ends iterations that wander.
inline constexpr unsigned refinement_step_limit = 40;

struct refinement {
    hp_float value;
    unsigned steps = 0;
    unsigned evaluations = 0; // of the last pivot: one elimination and four triangular solves each
};

// max(1, |lambda|), the scale that steps and the guard measure against.
inline hp_float larger_of_one_and_abs(const hp_float& lambda)
{
    hp_float a = abs(lambda);
    return a > 1 ? a : hp_float(1);
}

// Halley's step from f, f' and f'': the Newton step -f / f' divided by
// 1 + (-f / f') f'' / (2 f'). Where that correction exceeds one half, the
// quadratic model behind it is no longer close, and the Newton step is taken.
// The operations are the scalar ones, which the whole team repeats at every
// step: the operators' division costs several multiply-adds more.
inline hp_float halley_step(const last_pivot& f)
{
    hp_float newton, twice_slope, correction;
    scalar_ops::divide(newton, -f.value, f.slope);
    scalar_ops::multiply(twice_slope, hp_float(2), f.slope);
    scalar_ops::multiply(correction, newton, f.curvature);
    scalar_ops::divide(correction, correction, twice_slope);
    if (abs(correction) <= 0.5) {
        hp_float denominator;
        scalar_ops::add(denominator, hp_float(1), correction);
        scalar_ops::divide(newton, newton, denominator);
    }
    return newton;
}

// Halley's iteration from lambda on evaluate(lambda) -> last_pivot. Stops when
// a step is at most 2^-4000 max(1, |lambda|) (working precision reached), when
// f is exactly zero, after refinement_step_limit steps, or when a step below
// 2^-200 max(1, |lambda|) is no smaller than the one before it: rounding noise
// in f has then taken over, and that last step is discarded.
template <class Evaluate>
refinement halley_iteration(const Evaluate& evaluate, hp_float lambda)
{
    const hp_float converged_step = ldexp(hp_float(1), -4000);
    const hp_float noise_step = ldexp(hp_float(1), -200);

    refinement r;
    last_pivot f = evaluate(lambda);
    r.evaluations = 1;
    hp_float last_step = std::numeric_limits<hp_float>::infinity();
    while (!(f.value == 0) && r.steps < refinement_step_limit) {
        const hp_float next = lambda + halley_step(f);
        ++r.steps;
        const hp_float step = abs(next - lambda);
        const hp_float scale = larger_of_one_and_abs(next);
        if (!isfinite(next) || step <= converged_step * scale) {
            lambda = next;
            break;
        }
        if (step < noise_step * scale && step >= last_step)
            break;
        lambda = next;
        f = evaluate(lambda);
        ++r.evaluations;
        last_step = step;
    }
    r.value = lambda;
    return r;
}

// Halley's iteration from estimate on the last pivot of matrix - lambda I
// (order >= 1), in one parallel region: every thread runs the iteration on
// the same values, and the team evaluates each point together, its
// triangular solves in the given form.
refinement refine_eigenvalue(const hp_matrix& matrix, const hp_float& estimate,
                             solve_form form = solve_form::component_chains);

} // namespace decomposition_detail

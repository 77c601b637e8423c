// What one running decomposition carries down its calls: its start vectors'
// generator, the top-level matrix, what its levels learnt, its progress and
// what tests and benchmarks ask it to record. Every call of compute_svd makes
// its own, so decompositions on different threads share nothing.
#pragma once

#include "decomposition.hpp"
#include "phase_profile.hpp"
#include "power_iteration.hpp"
#include "progress_report.hpp"
#include "shifted_last_pivot.hpp"

#include <vector>

namespace decomposition_detail {

struct decomposition_context {
    explicit decomposition_context(const random_sequence& draws = random_sequence()) : start_vectors(draws) {}
    // One per decomposition: a copy would share its observer and repeat its draws.
    decomposition_context(const decomposition_context&) = delete;
    decomposition_context& operator=(const decomposition_context&) = delete;

    // The draws of every start vector of the power iterations.
    random_sequence start_vectors;
    // The top-level matrix, kept for the eigenvector stage of the deepest level.
    hp_matrix saved_matrix;
    // The largest magnitude of the top-level matrix, which deeper levels
    // measure their own against.
    hp_float top_level_scale = 0;
    // Whether a deflation or the eigenvector stage took a mended path, so
    // that U is made orthonormal.
    bool mended = false;
    decomposition_progress progress;

    // For tests and benchmarks: when set, compute_evd appends the search of
    // every level, top level first, and the stages add their wall time.
    std::vector<eigenvalue_search>* levels = nullptr;
    phase_profile* profile = nullptr;
    // How the refinement's evaluations make their triangular solves.
    solve_form last_pivot_solves = solve_form::component_chains;
    // The refinement's cap on its steps, and whether (and why) it sent the
    // call to the power method instead.
    int refinement_step_cap = 12;
    bool refinement_fell_back = false;
    svd_fallback refinement_fallback = svd_fallback::none;
};

} // namespace decomposition_detail

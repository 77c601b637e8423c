// Internals of compute_evd, shared with its tests: the dominant eigenvalue of
// one level, by power iteration and then its refinement to working precision.
#pragma once

#include "linalg.hpp"

#include <cstdint>
#include <vector>

namespace decomposition_detail {

// Passes of one level, over all its restarts and the fallback, after which the
// level stops with its last estimate. Far above what convergence needs, even
// for close eigenvalues such as 1000 and 999, it only ends iterations that
// cannot converge.
inline constexpr std::uint64_t pass_bound = 1'000'000;

// A start vector whose iterate a pass maps to exactly zero lies in the null
// space of a power of the matrix; when this many start vectors of one level do,
// the matrix is taken as nilpotent and its dominant eigenvalue as 0.
inline constexpr unsigned zero_iterate_limit = 3;

enum class search_end {
    converged,      // the power iteration's test passed
    zero_iterate,   // value is 0: every start vector was mapped to zero
    hopeless,       // the iterate stopped being finite; value is the last estimate
    bound_reached,  // pass_bound passes; value is the last estimate
};

// How one level found its eigenvalue.
struct eigenvalue_search {
    hp_float value;             // the level's eigenvalue
    hp_float estimate;          // the estimate that ended the power iteration with tolerance 1e-9
    search_end end = search_end::converged;
    std::uint64_t passes = 0;   // matrix-vector products, all restarts and the fallback included
    unsigned restarts = 0;      // fresh start vectors after the first one
    unsigned refinement_steps = 0;
    unsigned residual_evaluations = 0; // of the last pivot by the refinement (refine_eigenvalue)
    bool refined = false;       // value comes from the refinement
    // The refinement left the estimate's neighbourhood and the power
    // iteration went on with the tolerance 1e-21; refined tells whether its
    // estimate then found the refined value within the guard after all.
    bool guard_fired = false;
};

struct decomposition_context;

// The dominant eigenvalue of matrix (order >= 1), drawing its start vectors
// from context.start_vectors and refining with context.last_pivot_solves.
eigenvalue_search find_dominant_eigenvalue(const hp_matrix& matrix, decomposition_context& context,
                                           std::uint64_t max_passes = pass_bound);

} // namespace decomposition_detail

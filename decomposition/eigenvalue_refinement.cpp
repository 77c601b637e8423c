// refine_eigenvalue -- Halley's iteration on the last pivot of matrix - lambda I
// for a team in one parallel region
#include "eigenvalue_refinement.hpp"

#include <omp.h>

#include <utility>

namespace decomposition_detail {

refinement refine_eigenvalue(const hp_matrix& matrix, const hp_float& estimate)
{
    team_last_pivot solver(matrix);
    refinement refined;
#pragma omp parallel
    if (solver.has_this_thread()) {
        solver.allocate();
        team_last_pivot::scratch mine(matrix.size());
        const auto f = [&](const hp_float& lambda) { return solver.evaluate(lambda, mine); };
        refinement own = halley_iteration(f, estimate);
        if (omp_get_thread_num() == 0)
            refined = std::move(own);
    }
    return refined;
}

} // namespace decomposition_detail

// refine_eigenvalue -- Halley's iteration on the last pivot of matrix - lambda I
// for a team in one parallel region
#include "eigenvalue_refinement.hpp"

namespace decomposition_detail {

refinement refine_eigenvalue(const hp_matrix& matrix, const hp_float& estimate, solve_form form)
{
    return on_last_pivot_team(
        matrix,
        [&](team_last_pivot& solver, team_last_pivot::scratch& mine) {
            const auto f = [&](const hp_float& lambda) { return solver.evaluate(lambda, mine); };
            return halley_iteration(f, estimate);
        },
        form);
}

} // namespace decomposition_detail

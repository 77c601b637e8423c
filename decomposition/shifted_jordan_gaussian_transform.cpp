// shifted_jordan_gaussian_transform -- jordan_gaussian_transform of
// matrix - lambda I, the shift formed and eliminated in one parallel region
#include "shifted_jordan_gaussian_transform.hpp"
#include "shifted_matrix.hpp"
#include "team_kernels.hpp"

namespace decomposition_detail {

void shifted_jordan_gaussian_transform(const hp_matrix& matrix, const hp_float& lambda, hp_vector& x,
                                       int team_size)
{
    const std::uint64_t n = matrix.size();
    if (n == 0)
        return;
    hp_matrix m(n);
    work_team team(team_size > 0 ? team_size : linalg_detail::team_for_elimination(n));
    linalg_detail::team_elimination elimination(team);
#pragma omp parallel if (team.planned_size() > 1)
    if (team.has_this_thread()) {
        const static_block rows = team.block(n);
        for (std::uint64_t r = rows.begin; r < rows.end; ++r)
            m[r].resize(n);
        team.wait();
        load_shifted_rows(team, matrix, lambda, m, 0);
        team.wait();
        elimination.run(m);
    }
    linalg_detail::append_null_vector(m, x);
}

} // namespace decomposition_detail

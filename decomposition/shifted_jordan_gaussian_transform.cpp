// shifted_jordan_gaussian_transform -- jordan_gaussian_transform of
// matrix - lambda I, the shift formed and eliminated in one parallel region
#include "power_iteration.hpp"

namespace decomposition_detail {

void shifted_jordan_gaussian_transform(const hp_matrix& matrix, const hp_float& lambda, hp_vector& x)
{
    const std::uint64_t n = matrix.size();
    if (n == 0)
        return;
    hp_matrix m(n);
    work_team team(team_for_elimination(n));
    team_elimination elimination(team);
#pragma omp parallel
    if (team.has_this_thread()) {
        const static_block rows = team.block(n);
        for (std::uint64_t r = rows.begin; r < rows.end; ++r)
            m[r].resize(n);
        team.wait();
        team.share(n * n, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t c = begin; c < end; ++c) {
                const std::uint64_t i = c / n;
                const std::uint64_t j = c % n;
                if (i == j)
                    m[i][j] = matrix[i][j] - lambda;
                else
                    m[i][j] = matrix[i][j];
            }
        });
        team.wait();
        elimination.run(m);
    }
    append_null_vector(m, x);
}

} // namespace decomposition_detail

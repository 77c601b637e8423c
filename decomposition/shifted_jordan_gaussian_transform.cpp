// shifted_jordan_gaussian_transform -- jordan_gaussian_transform of
// matrix - lambda I, the shift formed and eliminated in one parallel region,
// and with the test of its null vector in the same region
#include "shifted_jordan_gaussian_transform.hpp"
#include "null_space.hpp"
#include "shifted_matrix.hpp"
#include "kernel_teams.hpp"
#include "team_elimination.hpp"

#include <omp.h>

#include <memory>

namespace decomposition_detail {

namespace {

// The transform; where `test`, also whether x passes is_null_vector, its rows
// shared by the team (else true).
bool transform(const hp_matrix& matrix, const hp_float& lambda, hp_vector& x, int team_size, bool test)
{
    const std::uint64_t n = matrix.size();
    if (n == 0)
        return test ? is_null_vector(matrix, lambda, x) : true;
    hp_matrix m(n);
    work_team team(team_size > 0 ? team_size : linalg_detail::team_for_elimination(n));
    linalg_detail::team_elimination elimination(team);
    std::unique_ptr<null_vector_test> null_test;
    std::vector<char> rows_pass(static_cast<std::size_t>(team.planned_size()), 1);
#pragma omp parallel if (team.planned_size() > 1)
    if (team.has_this_thread()) {
        const static_block rows = team.block(n);
        for (std::uint64_t r = rows.begin; r < rows.end; ++r)
            m[r].resize(n);
        team.wait();
        load_shifted_rows(team, matrix, lambda, m, 0);
        team.wait();
        elimination.run(m);
        if (test) {
            if (team.thread() == 0) {
                linalg_detail::append_null_vector(m, x);
                null_test = std::make_unique<null_vector_test>(matrix, lambda, x);
            }
            team.wait();
            rows_pass[static_cast<std::size_t>(team.thread())] = null_test->rows_pass(rows.begin, rows.end);
        }
    }
    if (!test) {
        linalg_detail::append_null_vector(m, x);
        return true;
    }
    if (!null_test->possible())
        return false;
    for (char pass : rows_pass)
        if (!pass)
            return false;
    return true;
}

} // namespace

void shifted_jordan_gaussian_transform(const hp_matrix& matrix, const hp_float& lambda, hp_vector& x,
                                       int team_size)
{
    transform(matrix, lambda, x, team_size, false);
}

bool tested_shifted_jordan_gaussian_transform(const hp_matrix& matrix, const hp_float& lambda, hp_vector& x)
{
    return transform(matrix, lambda, x, 0, true);
}

} // namespace decomposition_detail

// shifted_null_vector -- the null vector of jordan_gaussian_transform for
// matrix - lambda I, formed and eliminated in one parallel region
#include "power_iteration.hpp"
#include "team_barrier.hpp"
#include "team_kernels.hpp"

namespace decomposition_detail {

// Builds the shifted copy and eliminates it with one thread team, then derives the vector from the
// result on the calling thread.
void shifted_null_vector(const hp_matrix& matrix, const hp_float& lambda, hp_vector& x)
{
    const std::uint64_t n = matrix.size();
    // Order zero leaves x as it was.
    if (n == 0)
        return;
    hp_matrix m(n);
    team_barrier barrier;
    team_elimination elimination(barrier);
#pragma omp parallel
    {
        const static_block rows = static_block::of_this_thread(n);
        for (std::uint64_t r = rows.begin; r < rows.end; ++r)
            m[r].resize(n);
        // Cells are split without regard to rows, so a thread may write into a row that another
        // one sized; every resize must finish first.
        barrier.wait();
        const static_block cells = static_block::of_this_thread(n * n);
        for (std::uint64_t c = cells.begin; c < cells.end; ++c) {
            const std::uint64_t i = c / n;
            const std::uint64_t j = c % n;
            if (i == j)
                m[i][j] = matrix[i][j] - lambda;
            else
                m[i][j] = matrix[i][j];
        }
        // No cell may still be unwritten when the elimination starts.
        barrier.wait();
        elimination.run(m);
    }
    append_null_vector(m, x);
}

} // namespace decomposition_detail

// load_shifted_rows -- matrix - lambda I, shared out over a work team
#include "shifted_matrix.hpp"
#include "numbers/scalar_ops.hpp"

namespace decomposition_detail {

// Numbers the cells from first_row on in one row-major range, so the team can split the work
// inside a row.
void load_shifted_rows(work_team& team, const hp_matrix& matrix, const hp_float& lambda, hp_matrix& m,
                       std::uint64_t first_row)
{
    const std::uint64_t n = matrix.size();
    // Also keeps the unsigned n - first_row below from wrapping.
    if (first_row >= n)
        return;
    team.share((n - first_row) * n, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t c = begin; c < end; ++c) {
            // With n = 4 and first_row = 1, c = 6 gives r = 2, j = 2: a diagonal cell.
            const std::uint64_t r = first_row + c / n;
            const std::uint64_t j = c % n;
            if (r == j)
                scalar_ops::subtract(m[r][j], matrix[r][j], lambda);
            else
                m[r][j] = matrix[r][j];
        }
    });
}

} // namespace decomposition_detail

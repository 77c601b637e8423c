// orthonormalise_left_vectors -- U made orthonormal where A V S^-1 is not:
// repeated, zero and tiny singular values
#include "left_vector_completion.hpp"
#include "gram_schmidt.hpp"
#include "numbers.hpp"
#include "numbers/scalar_ops.hpp"

#include <cstdint>

namespace decomposition_detail {

void orthonormalise_left_vectors(hp_matrix& u, const hp_vector& sigma)
{
    const std::uint64_t m = u.size();
    const std::uint64_t k = sigma.size();
    hp_matrix columns(k, hp_vector(m));
    for (std::uint64_t i = 0; i < m; ++i)
        for (std::uint64_t c = 0; c < k; ++c)
            columns[c][i] = u[i][c];
    // covered[j]: the squared length of row j of the columns so far, so that
    // 1 - covered[j] is what e_j has outside their span.
    hp_vector covered(m);
    for (std::uint64_t c = 0; c < k; ++c) {
        // In order of decreasing sigma: a change of the order of the rounding
        // error to A v / sigma keeps the residual A v - sigma u at working
        // precision, while the small sigma that amplify it come last.
        bool done = sigma[c] > 0 && isfinite(sigma[c]) && gram_schmidt_twice(columns, c);
        // A zero sigma: the unit vector least covered by the set so far, which
        // has at least 1 / m of its square length outside it.
        std::uint64_t best = 0;
        for (std::uint64_t j = 1; j < m; ++j)
            if (covered[j] < covered[best])
                best = j;
        for (std::uint64_t tried = 0; !done && tried < m; ++tried) {
            const std::uint64_t j = (best + tried) % m;
            columns[c].assign(m, hp_float(0));
            columns[c][j] = 1;
            done = gram_schmidt_twice(columns, c);
        }
        for (std::uint64_t j = 0; j < m; ++j)
            scalar_ops::multiply_add(covered[j], columns[c][j], columns[c][j]);
    }
    for (std::uint64_t i = 0; i < m; ++i)
        for (std::uint64_t c = 0; c < k; ++c)
            u[i][c] = columns[c][i];
}

bool left_vectors_orthonormal(const hp_matrix& u)
{
    const std::uint64_t m = u.size();
    const std::uint64_t k = m == 0 ? 0 : u[0].size();
    hp_matrix columns(k, hp_vector(m));
    for (std::uint64_t i = 0; i < m; ++i)
        for (std::uint64_t c = 0; c < k; ++c)
            columns[c][i] = u[i][c];
    return first_row_off_orthonormal(columns) == k;
}

} // namespace decomposition_detail

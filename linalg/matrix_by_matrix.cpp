// matrix_by_matrix -- result = first * second, each cell accumulated by one
// thread in ascending order of the inner index
#include "linalg.hpp"

// result[i][j] <- (((0 + p0) + p1) + ...) + p(n-1), accumulated by one thread.
void matrix_by_matrix(hp_matrix first, const hp_matrix& second, hp_matrix& result)
{
    const std::uint64_t n = first.size();
    result.resize(n);
#pragma omp parallel for schedule(static)
    for (std::uint64_t i = 0; i < n; ++i) {
        result[i].resize(first[i].size());
        for (auto& cell : result[i])
            cell = 0;
    }
#pragma omp parallel for collapse(2) schedule(static)
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j)
            for (std::uint64_t l = 0; l < n; ++l)
                scalar_ops::multiply_add(result[i][j], first[i][l], second[l][j]);
}

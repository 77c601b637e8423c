// matrix_transpose -- result = source^T, copied cell by cell in parallel
#include "linalg.hpp"

// Writes the transpose of a square matrix; source is a by-value copy, so the caller may pass one
// matrix as both arguments.
void matrix_transpose(hp_matrix source, hp_matrix& result)
{
    const std::uint64_t n = source.size();
    result.resize(n);
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(n * n / 16))
    for (std::uint64_t i = 0; i < n; ++i)
        result[i].resize(source[i].size());
#pragma omp parallel for collapse(2) schedule(static) if (worth_a_parallel_region(n * n / 16))
    // The implicit barrier of the loop above guarantees that every row has its size before any
    // cell is written.
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j)
            result[i][j] = source[j][i];
}

// jordan_gaussian_transform -- null vector with unit last component by
// Gauss-Jordan elimination of the first n - 1 columns
#include "linalg.hpp"
#include "scalar_ops.hpp"

#include <utility>

namespace {

// Exchanges rows i and k from column i on; the columns before i hold zeros in
// both rows after the earlier steps.
void exchange_rows(hp_matrix& m, std::uint64_t i, std::uint64_t k)
{
    const std::uint64_t width = m[i].size();
#pragma omp parallel for schedule(static)
    for (std::uint64_t j = i; j < width; ++j)
        std::swap(m[i][j], m[k][j]);
}

} // namespace

void jordan_gaussian_transform(hp_matrix m, hp_vector& x)
{
    const std::uint64_t n = m.size();
    if (n == 0)
        return;

    for (std::uint64_t i = 0; i + 1 < n; ++i) {
        if (m[i][i] == 0) {
            // Row i + 1 first, then the first row further down with a usable pivot.
            std::uint64_t k = i + 1;
            while (k < n && m[k][i] == 0)
                ++k;
            if (k == n)
                continue; // column i is already zero below the pivot: nothing to eliminate
            exchange_rows(m, i, k);
        }

        // The copy keeps dividing the later columns by the old pivot after
        // m[i][i] has become 1.
        const hp_float p = m[i][i];
        if (!(p == 1)) {
            const std::uint64_t width = m[i].size();
#pragma omp parallel for schedule(static)
            for (std::uint64_t j = i; j < width; ++j)
                scalar_ops::divide(m[i][j], m[i][j], p);
        }

#pragma omp parallel for schedule(static)
        for (std::uint64_t k = 0; k < n; ++k) {
            if (k == i)
                continue;
            // f is read before row k changes, as column i is updated too.
            const hp_float f = m[k][i];
            const std::uint64_t width = m[k].size();
#pragma omp parallel for schedule(static)
            for (std::uint64_t j = i; j < width; ++j)
                scalar_ops::multiply_subtract(m[k][j], m[k][j], m[i][j], f);
        }
    }

    for (std::uint64_t r = 0; r < n; ++r)
        x.push_back(-m[r][n - 1]);
    x[x.size() - 1] = 1;
}

// Products whose bits show the rounding order of a dot product, for the
// tests of the matrix products.
#pragma once

#include "test_matrices.hpp"

#include <cstdint>

// a = 1 + 2^-4095 has a*a = 1 + 2^-4094 + 2^-8190, which rounds to c = 1 + 2^-4094:
// a rounded product cancels against c exactly, a fused one leaves 2^-8190.
inline const hp_float a_wide = 1 + power_of_two(-4095);
inline const hp_float c_wide = 1 + power_of_two(-4094);

inline hp_matrix fused_probe_first()
{
    hp_matrix m = matrix_of({{0, -1}, {0, 0}});
    m[0][0] = a_wide;
    return m;
}

inline hp_matrix fused_probe_second()
{
    hp_matrix m = matrix_of({{0, 0}, {0, 0}});
    m[0][0] = a_wide;
    m[1][0] = c_wide;
    return m;
}

// Row (1, h, h) with h = 2^-4096, half an ulp of 1: added in ascending order each
// h is a tie that rounds back to 1; any other order gives 1 + 2^-4095.
inline hp_matrix order_probe_first()
{
    hp_matrix m = matrix_of({{1, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    m[0][1] = power_of_two(-4096);
    m[0][2] = power_of_two(-4096);
    return m;
}

// One reference rounding sequence per cell: (((0 + p0) + p1) + ...) + p(n-1).
inline hp_float sequential_dot(const hp_vector& row, const hp_matrix& m, std::uint64_t column)
{
    hp_float sum = 0;
    for (std::uint64_t l = 0; l < row.size(); ++l) {
        const hp_float p = row[l] * m[l][column];
        sum = sum + p;
    }
    return sum;
}

// get_reduced_matrix -- exact copy of the trailing square block
#include "linalg.hpp"

// Works from a by-value copy, so r may be the caller's own m; an order of 0 or above n leaves r
// empty.
void get_reduced_matrix(hp_matrix m, hp_matrix& r, std::uint64_t order)
{
    const std::uint64_t n = m.size();
    r.clear();
    if (order == 0 || order > n)
        return;
    // With n = 5 and order = 3, d = 2 and r[0][0] takes m[2][2].
    const std::uint64_t d = n - order;
    r.resize(order);
    for (std::uint64_t row = 0; row < order; ++row) {
        r[row].resize(order);
        for (std::uint64_t col = 0; col < order; ++col)
            r[row][col] = m[d + row][d + col];
    }
}

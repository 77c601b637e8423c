// compute_svd, svd_memory_estimate -- the two forms of the decomposition and
// the memory it needs
#include "decomposition.hpp"
#include "thin_svd.hpp"

#include <algorithm>
#include <limits>

void compute_svd(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v)
{
    decomposition_detail::thin_svd(std::move(a), s, u, v, nullptr, nullptr);
}

void compute_svd(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v, svd_quality& quality,
                 const svd_progress_observer& progress)
{
    decomposition_detail::thin_svd(std::move(a), s, u, v, &quality, &progress);
}

std::uint64_t svd_memory_estimate(std::uint64_t m, std::uint64_t n)
{
    // Matrices of the input's shape: A, its copy for the bounds, A V and U;
    // of the order k of A^T A: A^T A, its saved copy, the factors and products
    // of a deflation level, the eigenvectors, V, S and S^-1, and a level's
    // matrix in the lanes of the batched products (about two numbers' room
    // each); the bounds' MPFR views (32 bytes each) of A, U and V. Saturates
    // instead of wrapping for shapes that no machine holds.
    const long double k = static_cast<long double>(std::min(m, n));
    const long double mn = static_cast<long double>(m) * static_cast<long double>(n);
    const long double bytes = (4 * mn + 14 * k * k) * sizeof(hp_float) +
                              32 * (mn + (static_cast<long double>(m) + n) * k);
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    return bytes >= static_cast<long double>(most) ? most : static_cast<std::uint64_t>(bytes);
}

// refinement_memory_estimate -- the peak memory of the refinement, from the
// peak resident memory of runs of the program (docs/performance.md)
#include "svd_refinement.hpp"

#include <algorithm>
#include <limits>

namespace decomposition_detail {

long double refinement_memory_estimate(std::uint64_t m, std::uint64_t n)
{
    // The peak resident memory of runs of square and tall matrices
    // (docs/performance.md) is a fixed part (LAPACK's work space, the teams'
    // scratch) and a number of working-precision numbers per entry of A (its
    // copies, the QR of a tall A, U, the final check's rounded products) and
    // per entry of the k x k factors (V, the steps' products); the estimate
    // lies 15 % or more above every measured peak, 50 % at N = 1000.
    constexpr long double fixed = 48.0L * 1024 * 1024;
    const long double k = static_cast<long double>(std::min(m, n));
    const long double mn = static_cast<long double>(m) * static_cast<long double>(n);
    return fixed + (10 * mn + 6 * k * k) * sizeof(hp_float);
}

} // namespace decomposition_detail

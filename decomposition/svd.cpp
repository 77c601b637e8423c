// compute_svd, svd_memory_estimate -- the two forms of the decomposition and
// the memory it needs
#include "decomposition.hpp"
#include "decomposition_context.hpp"
#include "parallel.hpp"
#include "svd_refinement.hpp"
#include "thin_svd.hpp"

#include <omp.h>

#include <algorithm>
#include <limits>

namespace {

// The calling thread's team size for the scope of the object, where one is
// asked for: an OpenMP setting of the calling thread alone.
class thread_count_in_force {
public:
    explicit thread_count_in_force(int threads) : previous_(omp_get_max_threads()), set_(threads > 0)
    {
        if (set_)
            omp_set_num_threads(threads);
    }
    ~thread_count_in_force()
    {
        if (set_)
            omp_set_num_threads(previous_);
    }
    thread_count_in_force(const thread_count_in_force&) = delete;
    thread_count_in_force& operator=(const thread_count_in_force&) = delete;

private:
    int previous_;
    bool set_;
};

void decompose(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v, svd_quality* quality,
               const svd_progress_observer* progress, const svd_options& options)
{
    const thread_count_in_force threads(options.threads);
    decomposition_detail::decomposition_context context(options.start_vectors);
    if (options.method == svd_method::refinement) {
        // Every step waits for the slowest thread: a team of the cores that
        // other processes leave free.
        const load_fitted_team team;
        decomposition_detail::refined_svd(std::move(a), s, u, v, quality, context, progress);
        if (quality != nullptr && quality->unresolved.size() != s.size())
            quality->unresolved.assign(s.size(), false);
        if (options.values_only) {
            u.clear();
            v.clear();
        }
        return;
    }
    context.progress.expect_bounds(quality != nullptr && !options.values_only);
    decomposition_detail::thin_svd(std::move(a), s, u, v, quality, context, progress, options.values_only);
}

} // namespace

void compute_svd(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v, const svd_options& options)
{
    decompose(std::move(a), s, u, v, nullptr, nullptr, options);
}

void compute_svd(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v, svd_quality& quality,
                 const svd_progress_observer& progress, const svd_options& options)
{
    decompose(std::move(a), s, u, v, &quality, &progress, options);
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

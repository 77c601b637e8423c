// compute_svd, svd_memory_estimate -- the two forms of the decomposition and
// the memory it needs
#include "decomposition.hpp"
#include "decomposition_context.hpp"
#include "parallel.hpp"
#include "svd_refinement.hpp"
#include "thin_svd.hpp"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

// SVD_REFINEMENT_STEP_CAP: a count K of at most cap lowers the cap to K, so
// that the fallback can be seen from outside; any other text is ignored.
int refinement_step_cap(int cap)
{
    const char* const text = std::getenv("SVD_REFINEMENT_STEP_CAP");
    const std::size_t length = text == nullptr ? 0 : std::strlen(text);
    if (length == 0 || length > 2 || std::strspn(text, "0123456789") != length)
        return cap;
    return std::min(cap, std::atoi(text));
}

// Whether the refinement's scaling of a, which brings its largest |entry|
// into [1/2, 1), loses a nonzero entry below the range of hp_float.
bool scaling_loses_entries(const hp_matrix& a)
{
    hp_float largest = 0, smallest = 0;
    for (const auto& row : a)
        for (const auto& x : row) {
            const hp_float magnitude = abs(x);
            if (magnitude == 0 || !isfinite(magnitude))
                continue;
            largest = std::max(largest, magnitude);
            smallest = smallest == 0 ? magnitude : std::min(smallest, magnitude);
        }
    return largest > 0 && ldexp(smallest, -(static_cast<int>(ilogb(largest)) + 1)) == 0;
}

// Where the scaling lost entries, the zeros of the matrix refined are a's only
// by chance: every zero value but one with A v = 0 exactly (a zero column) is
// not shown to be a zero of a.
void flag_lost_zeros(const hp_matrix& a, const hp_matrix& s, const hp_matrix& v, std::vector<bool>& unresolved)
{
    for (std::uint64_t k = 0; k < s.size(); ++k) {
        if (s[k][k] != 0)
            continue;
        for (std::uint64_t i = 0; i < a.size() && !unresolved[k]; ++i) {
            hp_float component = 0;
            for (std::uint64_t j = 0; j < a[i].size(); ++j)
                component += a[i][j] * v[j][k];
            unresolved[k] = component != 0;
        }
    }
}

void refine(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v, svd_quality* quality,
            const svd_progress_observer* progress, decomposition_detail::decomposition_context& context)
{
    context.refinement_step_cap = refinement_step_cap(context.refinement_step_cap);
    const hp_matrix kept = quality != nullptr && scaling_loses_entries(a) ? a : hp_matrix();
    decomposition_detail::refined_svd(std::move(a), s, u, v, quality, context, progress);
    if (quality == nullptr)
        return;
    if (quality->unresolved.size() != s.size())
        quality->unresolved.assign(s.size(), false);
    quality->method = context.refinement_fell_back ? svd_method::power : svd_method::refinement;
    quality->fallback = context.refinement_fell_back ? context.refinement_fallback : svd_fallback::none;
    if (!kept.empty() && !context.refinement_fell_back)
        flag_lost_zeros(kept, s, v, quality->unresolved);
}

void decompose(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v, svd_quality* quality,
               const svd_progress_observer* progress, const svd_options& options)
{
    const thread_count_in_force threads(options.threads);
    decomposition_detail::decomposition_context context(options.start_vectors);
    if (options.method == svd_method::refinement) {
        // Every step waits for the slowest thread: a team of the cores that
        // other processes leave free.
        const load_fitted_team team;
        refine(std::move(a), s, u, v, quality, progress, context);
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

namespace {

long double power_memory_estimate(std::uint64_t m, std::uint64_t n)
{
    // Matrices of the input's shape: A, its copy for the bounds, A V and U,
    // and as many again in the work around them, as the peak resident memory
    // of runs of tall matrices shows (docs/performance.md); of the order k of
    // A^T A: A^T A, its saved copy, the factors and products of a deflation
    // level, the eigenvectors, V, S and S^-1, and a level's matrix in the
    // lanes of the batched products (about two numbers' room each), with one
    // more for what runs of square matrices show; the bounds' MPFR views (32
    // bytes each) of A, U and V.
    const long double k = static_cast<long double>(std::min(m, n));
    const long double mn = static_cast<long double>(m) * static_cast<long double>(n);
    return (8 * mn + 15 * k * k) * sizeof(hp_float) + 32 * (mn + (static_cast<long double>(m) + n) * k);
}

} // namespace

std::uint64_t svd_memory_estimate(std::uint64_t m, std::uint64_t n, svd_method method)
{
    // The refinement's own peak: a fallback to the power method, which random
    // and graded matrices do not take, needs the power method's beside it,
    // and refusing every matrix for it would refuse orders the refinement
    // decomposes in a third of that memory.
    const long double bytes = method == svd_method::refinement ? decomposition_detail::refinement_memory_estimate(m, n)
                                                               : power_memory_estimate(m, n);
    // Saturates instead of wrapping for shapes that no machine holds.
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    return bytes >= static_cast<long double>(most) ? most : static_cast<std::uint64_t>(bytes);
}

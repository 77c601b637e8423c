// bounds_cost -- the cost of the rigorous bounds against the decomposition
// they bound: for each order N, the test matrix drawn as the program draws it
// but from a fixed seed, decomposed and bounded in turn R times, by both forms
// of the bounds (the directed one of the power method, the refinement's).
//
//   bounds_cost [--repetitions R] [--method power|refinement] [N ...]
//                                  (default: refinement, 50 100, R = 3)
//
// Prints per order the bounds of both forms, the median, worst and spread
// (worst / best) of each time, and the ratios of each pair (run one after the
// other, so a machine whose speed drifts moves both). Uses the OpenMP
// runtime's default team: OMP_NUM_THREADS chooses the thread count.
#include "decomposition.hpp"
#include "error_bounds.hpp"

#include "median.hpp"
#include "test_matrices.hpp"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr unsigned matrix_seed = 20240613u;

struct figures {
    double median_s, worst_s, spread;
};

figures summary(std::vector<double> t)
{
    const auto [lo, hi] = std::minmax_element(t.begin(), t.end());
    return {median(t), *hi, *hi / *lo};
}

std::uint64_t exponent_of(const hp_float& x) { return x == 0 ? 0 : static_cast<std::uint64_t>(-ilogb(x)); }

void print_quality(const char* name, const svd_quality& q)
{
    hp_float largest = 0;
    for (const auto& b : q.error_bounds)
        largest = std::max(largest, b);
    std::printf("  %s: largest bound 2^-%llu, residual 2^-%llu, |U^T U - I| 2^-%llu, |V^T V - I| 2^-%llu\n", name,
                static_cast<unsigned long long>(exponent_of(largest)),
                static_cast<unsigned long long>(exponent_of(q.residual)),
                static_cast<unsigned long long>(exponent_of(q.orthogonality_u)),
                static_cast<unsigned long long>(exponent_of(q.orthogonality_v)));
}

template <class F>
double seconds_of(F f)
{
    const double start = omp_get_wtime();
    f();
    return omp_get_wtime() - start;
}

// The power method's decomposition (--method power) timed against its
// bounds; then the refinement's decomposition and both forms of the bounds
// on it, the directed form and the refinement's, one after the other.
void measure(std::uint64_t n, int repetitions, bool with_power)
{
    const hp_matrix a = drawn_matrix(matrix_seed, n, n);
    std::vector<double> decomposition, bounds, ratio, directed, fast, fast_ratio;
    for (int r = 0; r < repetitions; ++r) {
        hp_matrix s, u, v;
        svd_options options;
        options.method = with_power ? svd_method::power : svd_method::refinement;
        decomposition.push_back(seconds_of([&] { compute_svd(a, s, u, v, options); }));
        hp_vector sigma(n);
        for (std::uint64_t k = 0; k < n; ++k)
            sigma[k] = s[k][k];
        svd_quality q, f;
        directed.push_back(seconds_of([&] { q = decomposition_detail::decomposition_quality(a, u, sigma, v); }));
        fast.push_back(seconds_of([&] { f = decomposition_detail::refinement_quality(a, u, sigma, v); }));
        ratio.push_back(directed.back() / decomposition.back());
        fast_ratio.push_back(fast.back() / directed.back());
        if (r == 0) {
            std::printf("N = %llu, %s method\n", static_cast<unsigned long long>(n), with_power ? "power" : "refinement");
            print_quality("directed  ", q);
            print_quality("refinement", f);
        }
    }
    const figures d = summary(decomposition), b = summary(directed), f = summary(fast);
    std::printf("  decomposition:     median %.3f s, worst %.3f s, spread %.2f\n", d.median_s, d.worst_s, d.spread);
    std::printf("  directed bounds:   median %.4f s, worst %.4f s, spread %.2f (%.1f%% of the decomposition)\n",
                b.median_s, b.worst_s, b.spread, 100 * median(ratio));
    std::printf("  refinement bounds: median %.4f s, worst %.4f s, spread %.2f\n", f.median_s, f.worst_s, f.spread);
    std::printf("  refinement / directed: %.3f the median pair, worst pair %.3f, best pair %.3f\n", median(fast_ratio),
                *std::max_element(fast_ratio.begin(), fast_ratio.end()),
                *std::min_element(fast_ratio.begin(), fast_ratio.end()));
}

} // namespace

int main(int argc, char** argv)
{
    int repetitions = 3;
    bool with_power = false;
    std::vector<std::uint64_t> orders;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repetitions" && i + 1 < argc)
            repetitions = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--method" && i + 1 < argc)
            with_power = std::string(argv[++i]) == "power";
        else
            orders.push_back(std::strtoull(argv[i], nullptr, 10));
    }
    if (orders.empty())
        orders = {50, 100};
    std::printf("threads: %d (omp_get_max_threads), %d repetitions\n", omp_get_max_threads(), repetitions);
    for (auto n : orders)
        measure(n, repetitions, with_power);
    return 0;
}

// bounds_cost -- the cost of the rigorous bounds against the decomposition
// they bound: for each order N, the test matrix drawn as the program draws it
// but from a fixed seed, decomposed and bounded in turn R times.
//
//   bounds_cost [--repetitions R] [N ...]      (default: 50 100, R = 3)
//
// Prints per order the median, worst and spread (worst / best) of each, the
// ratio of the medians and the median of the ratios of each pair (a
// decomposition and the bounds of its result, run one after the other, so a
// machine whose speed drifts moves both). Uses the OpenMP runtime's default
// team: OMP_NUM_THREADS chooses the thread count.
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

void measure(std::uint64_t n, int repetitions)
{
    std::vector<double> decomposition, bounds, ratio;
    for (int r = 0; r < repetitions; ++r) {
        const hp_matrix a = drawn_matrix(matrix_seed, n, n);
        hp_matrix s, u, v;
        double start = omp_get_wtime();
        {
            // The progress marks go nowhere.
            std::ostringstream marks;
            auto* previous = std::cout.rdbuf(marks.rdbuf());
            compute_svd(a, s, u, v);
            std::cout.rdbuf(previous);
        }
        decomposition.push_back(omp_get_wtime() - start);
        hp_vector sigma(n);
        for (std::uint64_t k = 0; k < n; ++k)
            sigma[k] = s[k][k];
        start = omp_get_wtime();
        const svd_quality q = decomposition_detail::decomposition_quality(a, u, sigma, v);
        bounds.push_back(omp_get_wtime() - start);
        ratio.push_back(bounds.back() / decomposition.back());
        if (r == 0)
            std::printf("N = %llu: largest bound 2^%ld, residual 2^%ld\n", static_cast<unsigned long long>(n),
                        static_cast<long>(ilogb(q.error_bounds[0])),
                        q.residual == 0 ? 0L : static_cast<long>(ilogb(q.residual)));
    }
    const figures d = summary(decomposition), b = summary(bounds);
    std::printf("  decomposition: median %.3f s, worst %.3f s, spread %.2f\n", d.median_s, d.worst_s, d.spread);
    std::printf("  bounds:        median %.4f s, worst %.4f s, spread %.2f\n", b.median_s, b.worst_s, b.spread);
    std::printf("  bounds / decomposition: %.2f%% of the medians, %.2f%% the median pair (worst pair %.2f%%)\n",
                100 * b.median_s / d.median_s, 100 * median(ratio),
                100 * *std::max_element(ratio.begin(), ratio.end()));
}

} // namespace

int main(int argc, char** argv)
{
    int repetitions = 3;
    std::vector<std::uint64_t> orders;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repetitions" && i + 1 < argc)
            repetitions = std::max(1, std::atoi(argv[++i]));
        else
            orders.push_back(std::strtoull(argv[i], nullptr, 10));
    }
    if (orders.empty())
        orders = {50, 100};
    std::printf("threads: %d (omp_get_max_threads), %d repetitions\n", omp_get_max_threads(), repetitions);
    for (auto n : orders)
        measure(n, repetitions);
    return 0;
}

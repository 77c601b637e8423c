// matrix_reading_bench -- reading an N x N file of 1,234-digit entries against
// the decomposition of the matrix it holds, and the writing of the factors at
// the same digits.
//
//   matrix_reading_bench [N] [R]          (default: N = 100, R = 5)
//
// The file text is made in memory (full-width random entries at the digits
// that read back exactly); it is read R times, the decomposition runs once,
// and the factors are formatted R times. Prints the median and the worst of
// the reads and the writes, and each as a share of the decomposition.
#include "decomposition.hpp"
#include "matrix_reading.hpp"
#include "number_formatting.hpp"
#include "parallel.hpp"

#include "median.hpp"
#include "test_matrices.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;

    const hp_matrix a = random_matrix(n, 2026);
    std::string text;
    for (const auto& row : matrix_text(a, exact_digits)) {
        for (const std::string& x : row)
            text += x + ' ';
        text += '\n';
    }

    std::vector<double> reads;
    for (int r = 0; r < repetitions; ++r) {
        // As the program reads: with the team that fits the load.
        const load_fitted_team team;
        const auto start = std::chrono::steady_clock::now();
        const hp_matrix read = read_matrix(text, "bench");
        reads.push_back(seconds_since(start));
        if (read != a) {
            std::fprintf(stderr, "the matrix read back differs\n");
            return 1;
        }
    }

    hp_matrix s, u, v;
    svd_quality quality;
    const auto start = std::chrono::steady_clock::now();
    compute_svd(a, s, u, v, quality, [](const svd_progress&) {});
    const double decomposition = seconds_since(start);

    std::vector<double> writes;
    for (int r = 0; r < repetitions; ++r) {
        const load_fitted_team team;
        const auto begin = std::chrono::steady_clock::now();
        const auto u_text = matrix_text(u, exact_digits);
        const auto v_text = matrix_text(v, exact_digits);
        writes.push_back(seconds_since(begin));
    }

    const double read_median = median(reads);
    const double write_median = median(writes);
    std::printf("\n%llu x %llu, %zu bytes of text\n", static_cast<unsigned long long>(n),
                static_cast<unsigned long long>(n), text.size());
    std::printf("read:          median %.4f s, worst %.4f s, %.3f %% of the decomposition\n", read_median,
                *std::max_element(reads.begin(), reads.end()), 100 * read_median / decomposition);
    std::printf("write U and V: median %.4f s, worst %.4f s, %.3f %% of the decomposition\n", write_median,
                *std::max_element(writes.begin(), writes.end()), 100 * write_median / decomposition);
    std::printf("decomposition: %.2f s\n", decomposition);
    return 0;
}

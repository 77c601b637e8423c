// team_for_matrix_vector_passes, team_for_elimination -- the team that runs
// each kernel's steps fastest, from the measured cost of a multiply-add
#include "numbers.hpp"
#include "team_kernels.hpp"

#include <omp.h>

#include <algorithm>
#include <vector>

namespace linalg_detail {

double measure_multiply_add_seconds(std::uint64_t operations, int loops)
{
    // 1 / odd numbers: full 4096-bit significands, as the operands are after a
    // few passes; a few of them, so that no operand stays in one register.
    constexpr std::uint64_t pool = 8;
    std::vector<hp_float> a, b;
    for (std::uint64_t k = 0; k < pool; ++k) {
        a.push_back(hp_float(1) / static_cast<unsigned>(3 + 2 * k));
        b.push_back(hp_float(2) / static_cast<unsigned>(7 + 2 * k));
    }
    std::vector<double> rounds;
    for (int round = 0; round < std::max(loops, 1); ++round) {
        hp_float acc = 0;
        const double start = omp_get_wtime();
        for (std::uint64_t k = 0; k < operations; ++k)
            scalar_ops::multiply_add(acc, a[k % pool], b[(k * 3 + 1) % pool]);
        rounds.push_back((omp_get_wtime() - start) / static_cast<double>(std::max<std::uint64_t>(operations, 1)));
        if (acc == 0) // keeps the loop
            rounds.back() = 0;
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

double multiply_add_seconds()
{
    static const double seconds = measure_multiply_add_seconds(256, 5);
    return seconds;
}

int team_for_matrix_vector_passes(std::uint64_t n)
{
    return team_for_steps(n * n, multiply_add_seconds(), 1);
}

int team_for_elimination(std::uint64_t n)
{
    return team_for_steps(n < 2 ? 1 : (n - 1) * n / 2, multiply_add_seconds(), 1);
}

} // namespace linalg_detail

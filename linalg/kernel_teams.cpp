// team_for_matrix_vector_passes, team_for_elimination -- the team that runs
// each kernel's steps fastest, from measured costs
#include "numbers.hpp"
#include "linalg.hpp"

#include <omp.h>

#include <algorithm>
#include <vector>

double multiply_add_seconds()
{
    static const double seconds = [] {
        // Full 4096-bit significands, as the operands are after a few passes.
        const hp_float a = hp_float(1) / 3;
        const hp_float b = hp_float(2) / 7;
        constexpr int operations = 256;
        std::vector<double> rounds;
        for (int round = 0; round < 5; ++round) {
            hp_float acc = 0;
            const double start = omp_get_wtime();
            for (int k = 0; k < operations; ++k)
                scalar_ops::multiply_add(acc, a, b);
            rounds.push_back((omp_get_wtime() - start) / operations);
            if (acc == 0) // keeps the loop
                rounds.back() = 0;
        }
        std::sort(rounds.begin(), rounds.end());
        return rounds[rounds.size() / 2];
    }();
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

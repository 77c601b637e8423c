// generate_matrix -- the pseudo-random test matrix, every element r / 32767
#include "console.hpp"

#include <cstdlib>
#include <ctime>

void generate_seeded_matrix(hp_matrix& m, std::uint64_t rows, std::uint64_t cols, unsigned seed)
{
    // The only seeding in the program: the start vectors of the power iteration
    // continue this sequence, so a run with the same seed repeats itself.
    std::srand(seed);

    m.resize(rows);
    for (std::uint64_t i = 0; i < rows; ++i) {
        m[i].resize(cols);
        for (std::uint64_t j = 0; j < cols; ++j) {
            // The quotient is rounded once, in double; hp_float holds it exactly.
            m[i][j] = draw_random_integer() / 32767.0;
        }
    }
}

unsigned clock_seed()
{
    return static_cast<unsigned>(std::time(nullptr));
}

void generate_matrix(hp_matrix& m, std::uint64_t rows, std::uint64_t cols)
{
    generate_seeded_matrix(m, rows, cols, clock_seed());
}

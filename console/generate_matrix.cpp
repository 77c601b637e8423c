// generate_matrix -- the pseudo-random test matrix, every element r / 32767
#include "console.hpp"

#include <ctime>

void generate_matrix(hp_matrix& m, std::uint64_t rows, std::uint64_t cols, random_sequence& draws)
{
    m.resize(rows);
    for (std::uint64_t i = 0; i < rows; ++i) {
        m[i].resize(cols);
        for (std::uint64_t j = 0; j < cols; ++j) {
            // The quotient is rounded once, in double; hp_float holds it exactly.
            m[i][j] = draws.next() / 32767.0;
        }
    }
}

random_sequence generate_seeded_matrix(hp_matrix& m, std::uint64_t rows, std::uint64_t cols, unsigned seed)
{
    random_sequence draws(seed);
    generate_matrix(m, rows, cols, draws);
    return draws;
}

unsigned clock_seed()
{
    return static_cast<unsigned>(std::time(nullptr));
}

random_sequence generate_matrix(hp_matrix& m, std::uint64_t rows, std::uint64_t cols)
{
    return generate_seeded_matrix(m, rows, cols, clock_seed());
}

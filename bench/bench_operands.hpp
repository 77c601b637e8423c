// Operands of the micro-benchmarks: full 4096-bit significands, so that every
// product and sum rounds as in the decomposition.
#pragma once

#include "linalg.hpp"

#include <cstdint>
#include <random>

inline hp_float random_operand(std::mt19937_64& engine)
{
    hp_float v = 0;
    for (int chunk = 1; chunk <= 64; ++chunk)
        v += ldexp(hp_float(engine()), -64 * chunk);
    return (engine() & 1) ? hp_float(-v) : v;
}

inline hp_vector random_operand_vector(std::uint64_t n, std::uint64_t seed)
{
    std::mt19937_64 engine(seed);
    hp_vector v(n);
    for (auto& cell : v)
        cell = random_operand(engine);
    return v;
}

inline hp_matrix random_operand_matrix(std::uint64_t n, std::uint64_t seed)
{
    std::mt19937_64 engine(seed);
    hp_matrix m(n, hp_vector(n));
    for (auto& row : m)
        for (auto& cell : row)
            cell = random_operand(engine);
    return m;
}

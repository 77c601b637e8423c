// Small builders shared by the kernel tests: matrices and vectors from exact
// doubles, random full-width values, special values, a thread-count guard
// (thread_count.hpp).
#pragma once

#include "linalg.hpp"
#include "thread_count.hpp"

#include <omp.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>

inline const double inf_d = std::numeric_limits<double>::infinity();
inline const double nan_d = std::numeric_limits<double>::quiet_NaN();

inline hp_float pow2(int e)
{
    return ldexp(hp_float(1), e);
}

inline hp_vector vector_of(std::initializer_list<double> values)
{
    hp_vector v;
    for (double d : values)
        v.push_back(hp_float(d));
    return v;
}

inline hp_matrix matrix_of(std::initializer_list<std::initializer_list<double>> rows)
{
    hp_matrix m;
    for (auto row : rows)
        m.push_back(vector_of(row));
    return m;
}

// Uniform in (-1, 1) with all 4096 significand bits random, so that every
// product and sum of the kernels actually rounds.
inline hp_float random_value(std::mt19937_64& engine)
{
    hp_float v = 0;
    for (int chunk = 1; chunk <= 64; ++chunk)
        v += ldexp(hp_float(engine()), -64 * chunk);
    return (engine() & 1) ? hp_float(-v) : v;
}

inline hp_vector random_vector(std::uint64_t n, std::uint64_t seed)
{
    std::mt19937_64 engine(seed);
    hp_vector v(n);
    for (auto& cell : v)
        cell = random_value(engine);
    return v;
}

inline hp_matrix random_matrix(std::uint64_t n, std::uint64_t seed)
{
    std::mt19937_64 engine(seed);
    hp_matrix m(n, hp_vector(n));
    for (auto& row : m)
        for (auto& cell : row)
            cell = random_value(engine);
    return m;
}

// A result that already holds data of another shape: kernels must size and
// overwrite it completely.
inline hp_matrix stale_matrix(std::uint64_t rows, std::uint64_t cols)
{
    return hp_matrix(rows, hp_vector(cols, hp_float(nan_d)));
}



// Matrices and vectors for the tests and the benchmarks: from exact doubles,
// random full-width values, the program's own test matrix from a fixed seed,
// the identity and the shape of the deflation's factors, special values; with
// the thread-count guard that the kernel tests use alongside them.
#pragma once

#include "linalg.hpp"
#include "thread_count.hpp"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <random>

inline const double inf_d = std::numeric_limits<double>::infinity();
inline const double nan_d = std::numeric_limits<double>::quiet_NaN();

// 2^e as an hp_float, for error bounds far below double precision.
inline hp_float power_of_two(int e)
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

// rows x cols values of random_value, drawn row after row.
inline hp_matrix random_matrix(std::uint64_t rows, std::uint64_t cols, std::uint64_t seed)
{
    std::mt19937_64 engine(seed);
    hp_matrix m(rows, hp_vector(cols));
    for (auto& row : m)
        for (auto& cell : row)
            cell = random_value(engine);
    return m;
}

inline hp_matrix random_matrix(std::uint64_t n, std::uint64_t seed) { return random_matrix(n, n, seed); }

// The Hilbert matrix of order n, 1 / (i + j + 1), each entry rounded once.
inline hp_matrix hilbert(std::uint64_t n)
{
    hp_matrix h(n, hp_vector(n));
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j)
            h[i][j] = hp_float(1) / (i + j + 1);
    return h;
}

// rows x cols values r / 32767, r drawn row after row from draws, as the
// program makes its test matrix; draws goes on from there.
inline hp_matrix drawn_matrix(random_sequence& draws, std::uint64_t rows, std::uint64_t cols)
{
    hp_matrix m(rows, hp_vector(cols));
    for (auto& row : m)
        for (auto& cell : row)
            cell = draws.next() / 32767.0;
    return m;
}

// The same from random_sequence(seed), as the program draws it for a seed.
inline hp_matrix drawn_matrix(unsigned seed, std::uint64_t rows, std::uint64_t cols)
{
    random_sequence draws(seed);
    return drawn_matrix(draws, rows, cols);
}

// The sequence as drawn_matrix(seed, rows, cols) leaves it: where the
// program's start vectors begin.
inline random_sequence draws_after_matrix(unsigned seed, std::uint64_t rows, std::uint64_t cols)
{
    random_sequence draws(seed);
    drawn_matrix(draws, rows, cols);
    return draws;
}

inline hp_matrix identity(std::uint64_t n)
{
    hp_matrix m(n, hp_vector(n));
    for (std::uint64_t i = 0; i < n; ++i)
        m[i][i] = 1;
    return m;
}

// The identity with column 0 replaced by x: the shape of the deflation's factors.
inline hp_matrix identity_with_column_zero(const hp_vector& x)
{
    hp_matrix m = identity(x.size());
    for (std::uint64_t i = 0; i < x.size(); ++i)
        m[i][0] = x[i];
    return m;
}

// A result that already holds data of another shape: kernels must size and
// overwrite it completely.
inline hp_matrix stale_matrix(std::uint64_t rows, std::uint64_t cols)
{
    return hp_matrix(rows, hp_vector(cols, hp_float(nan_d)));
}

// 4096-bit vector and matrix types and the dense parallel kernels that the
// decomposition is built from, on the scalar type of the numbers.
//
// Conventions shared by every kernel:
//  - inputs are taken by value (the kernel works on its own copy), results by
//    reference; the kernel resizes and overwrites the result;
//  - matrices are square, their order is their number of rows, and every loop
//    is bounded by the rows of the first matrix; shapes are not validated;
//  - numeric trouble travels in the values (inf, NaN), nothing is reported;
//  - every result is bit-for-bit the same for every OpenMP thread count: each
//    cell is computed by one thread with a fixed sequence of roundings.
//
// The same kernels split into the steps of a work team, for callers that keep
// one parallel region across them, are internals (linalg/internal/, target
// linalg_internal).
#pragma once

#include "numbers.hpp"

#include <cstdint>
#include <vector>

using hp_vector = std::vector<hp_float>;
using hp_matrix = std::vector<hp_vector>;

// Whether a loop of about `operations` 4096-bit arithmetic operations (a copy
// counts as a sixteenth) is worth a parallel region: a smaller loop runs on
// the calling thread, since waking the team, and on a busy machine waiting
// for each of its threads to get a core back, would cost about as much as the
// loop.
inline bool worth_a_parallel_region(std::uint64_t operations) { return operations >= 4096; }

// result = source^T.
void matrix_transpose(hp_matrix source, hp_matrix& result);

// result = first * second. Each cell is (((0 + p0) + p1) + ...) + p(n-1),
// p_l = first[i][l] * second[l][j], every product and every sum rounded.
// result must not be the same object as second.
void matrix_by_matrix(hp_matrix first, const hp_matrix& second, hp_matrix& result);

// y[r] = (((0 + m[r][0] x[0]) + m[r][1] x[1]) + ...), every product and sum
// rounded, each row accumulated by one thread; y is resized to the rows of m.
// The product of one power-iteration pass; y must not be the same object as x.
void matrix_by_vector(const hp_matrix& m, const hp_vector& x, hp_vector& y);

// x (passed empty) becomes a null vector of m with last component 1, by
// Gauss-Jordan elimination of the first n - 1 columns. Meaningful for m of
// rank n - 1 whose null vector has a non-zero last component; for a
// non-singular m, x satisfies the first n - 1 equations only.
//
// An exactly zero pivot m[i][i] is exchanged with row i + 1, or, if that row
// also holds 0 in column i, with the first row below it that does not; the
// exchanged row is then normalised like any pivot row. If no row from i down
// holds a non-zero in column i, column i needs no elimination and step i is
// skipped. An empty m leaves x empty.
void jordan_gaussian_transform(hp_matrix m, hp_vector& x);

// Neither matrix is Hermitian: they are the deflation's similarity factors.
// h = P^-1 and g = P, where P is the identity with column 0 replaced by x:
// h[0][0] = 1 / x[0], h[i][0] = -x[i] / x[0], g[i][0] = x[i], ones on the rest
// of the diagonal, +0 elsewhere. An empty x gives an empty matrix.
void get_hermitian_matrix(hp_vector x, hp_matrix& h);
void get_hermitian_matrix_inverse(hp_vector x, hp_matrix& g);

// r = the trailing block of m of the given order (the last `order` rows and
// columns). An order of 0 or larger than m gives an empty r.
void get_reduced_matrix(hp_matrix m, hp_matrix& r, std::uint64_t order);

// r[i][i] = 1 / m[i][i], +0 elsewhere; off-diagonal cells of m are ignored.
void get_inverse_diagonal_matrix(hp_matrix m, hp_matrix& r);

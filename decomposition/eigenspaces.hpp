// The eigenspaces of repeated and zero eigenvalues, and of eigenvalues whose
// plain solve misses its eigenvector, each solved as a whole.
#pragma once

#include "linalg.hpp"

#include <vector>

namespace decomposition_detail {

// Eigenvalues closer than 2^-2048 of the largest magnitude to one another form
// one cluster, solved as one eigenspace; eigenvalues at most 2^-4000 of the
// largest magnitude (singular values at most 2^-2000 of the largest), and
// negative ones, are zero, below what the route through A^T A resolves.
inline constexpr int cluster_tolerance_exponent = -2048;
inline constexpr int zero_eigenvalue_exponent = -4000;
// A lone eigenvalue whose vector fails the check joins the eigenvalues within
// 2^-40 of its own magnitude; an eigenspace solve iterates until its
// residuals are at most 2^-4050 of n max |M|.
inline constexpr int loose_cluster_exponent = -40;
inline constexpr int working_residual_exponent = -4050;

// Whether each eigenvalue stands alone: not zero and no other within the
// cluster tolerance. Only these take the plain solve.
std::vector<bool> eigenvalues_alone(const hp_vector& eigenvalues);

// Completes the eigenvector stage. Row k of vectors holds the normalised
// plain solution for every eigenvalue alone, and values the eigenvalues;
// solved[k] tells whether eigenvalue k stands alone and its vector passes
// is_null_vector(matrix, values[k], vectors[k]), which the solves test as they
// go. Each lone eigenvalue whose vector fails is grouped with its neighbours
// within 2^-40 of itself; such groups, the clusters and the zero group each
// get an orthonormal basis of their eigenspace, refined by Rayleigh-Ritz
// steps, for their vectors and eigenvalues. Then values[k] becomes the
// singular value: the square root, or 0 for a zero eigenvalue. Returns
// whether any group was solved.
bool complete_eigenvectors(const hp_matrix& matrix, hp_vector& values, hp_matrix& vectors,
                           const std::vector<bool>& solved);

} // namespace decomposition_detail

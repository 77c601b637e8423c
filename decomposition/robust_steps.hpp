// The steps that make the decomposition hold for every real matrix: the check
// of a null vector and the rank-revealing solve that replaces it, the
// eigenspaces of repeated and zero eigenvalues, the completion of U, the
// progress of a running decomposition and the rigorous error bounds. Each is
// taken only where the plain method fails, so a matrix that it already serves
// keeps its bits.
#pragma once

#include "decomposition.hpp"
#include "linalg.hpp"
#include "mpfr_views.hpp"
#include "power_iteration.hpp"

#include <cstdint>
#include <vector>

namespace decomposition_detail {

// A null vector x of matrix - lambda I is accepted when
//     max_i |((matrix - lambda I) x)_i| <= 2^-2000 (n max|matrix| + |lambda|) max|x|:
// x is then an exact null vector of a matrix within 2^-2000 of it, relative.
// A vector from a solve that works has a residual near 2^-4096; one that
// breaks (an eigenvector whose last component is zero) has a residual of the
// order of the matrix itself, so the threshold lies far from both.
inline constexpr int null_vector_tolerance_exponent = -2000;

bool is_null_vector(const hp_matrix& matrix, const hp_float& lambda, const hp_vector& x);

// The same test by rows, for a team that shares them: x is a null vector when
// rows_pass holds for rows that cover 0 ... n - 1. The objects must outlive it.
class null_vector_test {
public:
    null_vector_test(const hp_matrix& matrix, const hp_float& lambda, const hp_vector& x);
    // False when no row can pass: x has the wrong size or no finite non-zero
    // component.
    bool possible() const { return possible_; }
    // Whether the residual rows [begin, end) are within the threshold; any
    // thread, any rows, at once.
    bool rows_pass(std::uint64_t begin, std::uint64_t end) const;

private:
    const hp_matrix& matrix_;
    const hp_float& lambda_;
    const hp_vector& x_;
    mp_number bound_;
    bool possible_ = false;
};

// max |m[i][j]|, +0 for an empty matrix.
hp_float largest_magnitude(const hp_matrix& m);

// The dominant eigenvalue of a level by find_dominant_eigenvalue, on the
// matrix multiplied by the power of two that brings its largest magnitude
// into [1/2, 1) when that lies outside 2^-32 ... 2^32 but above 2^-3900 of the
// top level's (level 0 records it); the value is multiplied back. The
// shift is exact, and a level inside the range keeps its bits.
inline constexpr long level_scale_free_exponent = 32;
inline constexpr int level_noise_exponent = -3900;
eigenvalue_search dominant_eigenvalue_of_level(const hp_matrix& matrix, std::uint64_t level);

// Whether every entry of row 0 is exactly zero: then 0 is an eigenvalue, and
// a level takes it without a power iteration that could never estimate one.
bool first_row_is_zero(const hp_matrix& matrix);

// d vectors (the rows of the result) spanning the near-null space of
// matrix - lambda I: Gaussian elimination with complete pivoting for n - d
// steps (fewer when the rest is exactly zero), then back substitution with
// each of the d columns left over set to one in turn. Not orthonormalised.
hp_matrix null_space_basis(const hp_matrix& matrix, const hp_float& lambda, std::uint64_t d);

// For an x that fails is_null_vector: x becomes the rank-revealing solve's
// vector, scaled to a largest component of magnitude one, with the sign of
// sign_rule_flips.
void replace_by_null_space_vector(const hp_matrix& matrix, const hp_float& lambda, hp_vector& x);

// Whether x must be negated to follow the sign of the method's solve, whose
// last component is 1: a positive last component where that is not zero,
// and where it is (at most 2^-2000 of the largest component, below what any
// solve resolves), a positive first component of largest magnitude.
bool sign_rule_flips(const hp_vector& x);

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
// cluster tolerance. Only these take the solve of the specified method.
std::vector<bool> eigenvalues_alone(const hp_vector& eigenvalues);

// Completes the eigenvector stage. Row k of vectors holds the normalised
// solution of the specified method for every eigenvalue alone, and values the
// eigenvalues; solved[k] tells whether eigenvalue k stands alone and its
// vector passes is_null_vector(matrix, values[k], vectors[k]), which the
// solves test as they go. Each lone eigenvalue whose vector fails is grouped
// with its neighbours within 2^-40 of itself; such groups, the clusters and
// the zero group each get an orthonormal basis of their eigenspace, refined
// by Rayleigh-Ritz steps, for their vectors and eigenvalues. Then values[k]
// becomes the singular value: the square root, or 0 for a zero eigenvalue.
// Returns whether any group was solved.
bool complete_eigenvectors(const hp_matrix& matrix, hp_vector& values, hp_matrix& vectors,
                           const std::vector<bool>& solved);

// Whether the last decomposition took a mended path in its deflation or its
// eigenvector stage; compute_svd clears it before it starts.
void clear_mended_path();
void note_mended_path();
bool mended_path_taken();

// rows[r] made orthogonal to rows[0 .. r - 1] (orthonormal already) by
// classical Gram-Schmidt applied twice, then normalised. Returns false, with
// rows[r] left unnormalised, when less than 2^-64 of its length is left.
bool gram_schmidt_twice(hp_matrix& rows, std::uint64_t r);

// The eigenvalues of a small symmetric matrix (cyclic Jacobi, at most 60
// sweeps): h becomes diagonal, and w (passed empty) the orthogonal matrix
// whose columns are the eigenvectors.
void symmetric_jacobi(hp_matrix& h, hp_matrix& w);

// U (m x k, columns in order of decreasing sigma) made orthonormal: the columns
// of non-zero sigma by Gram-Schmidt applied twice, each against those before
// it, and the columns of zero sigma replaced by unit vectors e_j made
// orthogonal to all before them, e_j chosen where the set spans least.
void orthonormalise_left_vectors(hp_matrix& u, const hp_vector& sigma);

// The progress of the running decomposition: compute_svd starts it with the
// shape and the caller's observer; compute_evd reports each level and each
// eigenvector. Without an observer a level writes its "*" to standard output.
void start_progress(std::uint64_t m, std::uint64_t n, const svd_progress_observer* observer);
void report_level(std::uint64_t level, std::uint64_t order, std::uint64_t passes,
                  std::uint64_t residual_evaluations);
void report_eigenvector(std::uint64_t k, std::uint64_t order);
void finish_progress();

// The quality of a = u diag(sigma) v^T (a m x n, u m x k, v n x k, sigma
// decreasing, k = min(m, n)) with directed rounding throughout:
//     |sigma_i(a) - sigma_i| <= ||E||_F + sigma_i (eta_u + eta_v),
// E = a - u diag(sigma) v^T, eta = ||X^T X - I||_F, valid when
// eta_u + eta_v <= 1 (the bound is +inf otherwise).
svd_quality decomposition_quality(const hp_matrix& a, const hp_matrix& u, const hp_vector& sigma,
                                  const hp_matrix& v);

} // namespace decomposition_detail

// Singular value decomposition A = U S V^T of a square 4096-bit matrix,
// through the eigen-decomposition of A^T A by power iteration and deflation.
//
// What a caller may rely on:
//  - Order: the singular values stand on the diagonal of S in the order in
//    which the eigenvalues of A^T A were found, that is by decreasing
//    magnitude; nothing is sorted afterwards. Column k of V and of U belongs to
//    S[k][k]. Every off-diagonal cell of S is exactly +0.
//  - Signs: every column of V has a positive last component; U = A V S^-1
//    follows it.
//  - Accuracy: each eigenvalue is refined to working precision (below), so the
//    factors carry errors of the order of 2^-4000 relative, far below the five
//    printed decimals.
//  - Threads: every result is bit-for-bit the same for every OpenMP thread
//    count: each value is computed by one thread with a fixed sequence of
//    roundings, and sums over threads' work are taken in index order.
//  - Termination: every call ends, whatever the matrix, within the pass bound
//    below per eigenvalue.
//  - Progress: one "*" per deflation, N - 1 in all, is written to standard
//    output and flushed right after it; nothing else is written.
//
// How each eigenvalue is found (one level of compute_evd):
//  - Power iteration from a start vector of draw_random_integer() values,
//    estimate lambda_i = y[0] / z[0] (first components of two successive
//    iterates), ended when |lambda_i - lambda_(i-1)| <= 1e-9. A start vector
//    drawn all zero is drawn again.
//  - Rescaling: when the largest component of the iterate leaves
//    2^-8192 ... 2^8192, the iterate and the previous product are multiplied by
//    the same power of two. The shift is exact, so the estimates are
//    bit-identical to those of the unscaled iteration wherever that one stays
//    inside the exponent range, and the iterate can no longer overflow.
//  - Restarts: when the estimate has been NaN (both first components zero)
//    for n passes in a row although the iterate is finite and non-zero, the
//    level starts again from a new start vector. When a pass maps the iterate
//    to exactly zero, the level starts again too; the third time, the matrix
//    is taken as nilpotent and the eigenvalue is 0. An iterate that is no
//    longer finite ends the level with its NaN estimate.
//  - Pass bound: at most 1,000,000 matrix-vector products per level, restarts
//    and fallback included; a level that reaches it keeps its last estimate.
//  - Refinement: the absolute tolerance leaves errors of about 1e-9 over the
//    gap to the next eigenvalue, which no tolerance can bound when the gap is
//    small, so the estimate is refined by Halley's iteration on the last pivot
//        f(lambda) = (M - lambda I)[n-1][n-1] - b^T (A - lambda I)^-1 a,
//    the Schur complement of the leading block A of order n - 1 (a its last
//    column, b^T its last row): det(M - lambda I) / det(A - lambda I), the
//    residual of the last equation at the null vector that
//    jordan_gaussian_transform returns. Forward elimination of the first
//    n - 1 columns gives f (about n^3 / 3 multiply-adds, bit-for-bit the last
//    cell that the Gauss-Jordan elimination leaves), and its factors give
//    f' = -1 - b^T (A - lambda I)^-2 a and f'' = -2 b^T (A - lambda I)^-3 a
//    from four triangular solves (about 2 n^2); where the curvature's
//    correction to the Newton step exceeds one half, the Newton step is taken.
//    It starts from the last estimate and stops when a step is at most
//    2^-4000 max(1, |lambda|) (working precision reached), when f is exactly
//    zero, or, once steps are below 2^-200 max(1, |lambda|), when a step is no
//    smaller than the one before it (rounding noise reached; that step is
//    discarded); at most 40 steps. An exactly zero pivot is exchanged as in
//    jordan_gaussian_transform and leaves f without derivatives: unless f is
//    zero there, the step is NaN and the guard below takes over. A pivot
//    column that is zero from the pivot down makes M - lambda I singular and
//    f exactly zero.
//  - Guard: a refined value that is not finite or lies farther than
//    1e-6 max(1, |lambda|) from the power-iteration estimate has run off to
//    another root or a pole of f; it is discarded and the power iteration goes
//    on with the tolerance 1e-21 instead.
//  - Deflation by the similarity P^-1 M P, P the identity with column 0
//    replaced by the eigenvector; when its first component is zero, index 0 is
//    first exchanged with the index of its largest component (a permutation
//    similarity, which keeps the eigenvalues).
//
// Outside the domain:
//  - A^T A with an eigenvector whose last component is zero (the solver fixes
//    that component to 1), as for the eigenvectors of a diagonal matrix other
//    than the last: the values for it are undefined (wrong, infinite or NaN),
//    but the call still ends.
//  - A^T A with a repeated eigenvalue (A with a repeated singular value, which
//    a random A has with probability zero): each eigenvector is solved from
//    its eigenvalue alone, and nothing makes the vectors of the copies
//    orthogonal. Copies found with the same bits get the same vector, bit for
//    bit, so V and U hold that column once per copy: they are not orthogonal,
//    and U S V^T is not A. The eigenvalues and singular values are found as
//    for any other matrix, and the call still ends.
//  - An empty matrix: compute_evd returns at once and leaves its outputs
//    empty; compute_svd makes S, U and V empty.
//  - A singular A: a zero singular value makes its column of U infinite or
//    NaN; rounding can make a zero eigenvalue slightly negative and its
//    singular value NaN.
#pragma once

#include "linalg.hpp"

#include <cstdint>
#include <functional>

// s, u, v (passed empty) become the n x n factors of a = u s v^T.
void compute_svd(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v);

// What a decomposition can say of its own result.
struct svd_quality {
    // For the exact singular values sigma_1 >= sigma_2 >= ... of a:
    // |sigma_i - s[i][i]| <= error_bounds[i], whatever the rounding errors.
    hp_vector error_bounds;
    hp_float residual;        // max |a - u s v^T| / max |a| (0 for a zero a)
    hp_float orthogonality_u; // max |u^T u - I|
    hp_float orthogonality_v; // max |v^T v - I|
};

// The state of a running decomposition, for a caller that shows progress.
struct svd_progress {
    std::uint64_t level = 0;  // eigenvalues found so far
    std::uint64_t levels = 0; // eigenvalues to find
    double work_done = 0;     // multiply-adds done so far, estimated
    double work_total = 0;    // multiply-adds of the whole decomposition, estimated
};
using svd_progress_observer = std::function<void(const svd_progress&)>;

// The thin decomposition a = u s v^T of an m x n matrix (every row n long):
// k = min(m, n), s k x k, u m x k, v n x k, and what it can say of them. When
// progress is set it is called as the decomposition goes on, and it replaces
// the "*" marks: nothing is written to standard output.
void compute_svd(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v, svd_quality& quality,
                 const svd_progress_observer& progress = {});

// The bytes that compute_svd needs at most for an m x n matrix, for a caller
// that refuses a matrix before any work.
std::uint64_t svd_memory_estimate(std::uint64_t m, std::uint64_t n);

// Eigenvalues and unit eigenvectors of the symmetric matrix, one per level of
// recursion. The top-level call passes values and vectors empty and level 0;
// a call that finds them non-empty takes itself for level `level` of a running
// decomposition. On return from the top-level call values[k] is the square
// root of the k-th eigenvalue found (the singular value) and row k of vectors
// its unit eigenvector of the top-level matrix.
void compute_evd(hp_matrix matrix, hp_vector& values, hp_matrix& vectors, std::uint64_t level);

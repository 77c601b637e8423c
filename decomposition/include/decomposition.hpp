// Singular value decomposition A = U S V^T of a real 4096-bit matrix of any
// shape, through the eigen-decomposition of A^T A by power iteration and
// deflation.
//
// What a caller may rely on, for every matrix with finite entries:
//  - Shape: for an m x n matrix and k = min(m, n), S is k x k, U is m x k and
//    V is n x k (the thin factors). A wide matrix is decomposed through its
//    transpose, A^T = V S U^T. An empty matrix gives empty factors (U keeps
//    m empty rows for an m x 0 matrix).
//  - Order: the singular values stand on the diagonal of S in decreasing
//    order, every one >= 0; column k of U and of V belongs to S[k][k]. Every
//    off-diagonal cell of S is exactly +0.
//  - Orthonormal factors: U^T U = I and V^T V = I to working precision, also
//    for repeated singular values (each eigenspace of A^T A is solved as a
//    whole, an orthonormal basis of its dimension), for zero singular values
//    and for those below what the route through A^T A resolves: a singular
//    value at most 2^-2000 sigma_1 is reported as exactly 0, and the columns
//    of U of zero singular values complete an orthonormal set.
//  - Accuracy: every eigenvalue of A^T A is refined to working precision, so
//    the factors carry errors of about 2^-4096 sigma_1^2 / gap, gap the
//    distance of sigma_i^2 to the other eigenvalues of A^T A: of the order of
//    2^-4000 for the dialogue's matrices, far below the five printed
//    decimals. The form with svd_quality states what it attained.
//  - Bounds (the form with svd_quality): for the exact singular values of A,
//    |sigma_i(A) - S[i][i]| <= error_bounds[i], whatever the rounding errors:
//        error_bounds[i] = ||A - U S V^T||_F + S[i][i] (||U^T U - I||_F + ||V^T V - I||_F),
//    Weyl's inequality with the term that U and V not being exactly
//    orthonormal adds (+inf when the two norms sum above 1), every entry of
//    the residual and of the Gram matrices enclosed by directed rounding.
//    residual, orthogonality_u and orthogonality_v are upper bounds of
//    max |A - U S V^T| / max |A|, max |U^T U - I| and max |V^T V - I|.
//  - Magnitudes: a matrix whose largest |entry| lies outside 2^-32 ... 2^32 is
//    multiplied by the power of two that brings it into [1/2, 1), which is
//    exact, and the singular values are multiplied back: A^T A stays inside
//    the exponent range and the power iteration's absolute tolerance means
//    the same for every scale.
//  - Signs: every column of V has a positive last component, as the plain
//    eigenvector solve gives it, also where an eigenspace solve found it;
//    only a column whose last component is zero (at most 2^-2000 of its
//    largest) has its first component of largest magnitude positive.
//    U = A V S^-1 follows V. A wide matrix has these signs in U, the V of
//    its transpose.
//  - Threads: every result is bit-for-bit the same for every OpenMP thread
//    count: each value is computed by one thread with a fixed sequence of
//    roundings, and sums over threads' work are taken in index order. Both
//    arithmetic paths give the same bits.
//  - Termination: every call ends, whatever the matrix: the pass bound below
//    per eigenvalue, at most 40 refinement steps, at most 10 rounds of 60
//    Jacobi sweeps for an eigenspace; every other step has a fixed length.
//  - Progress: without an observer, one "*" per deflation, N - 1 in all for
//    an N x N matrix, is written to standard output and flushed right after
//    it; nothing else is written. With an observer nothing is written; it is
//    called on the calling thread when the eigenvalue search starts, after
//    every level, before every eigenvector solve and once at the end, with
//    work_done <= work_total estimated in multiply-adds (the passes of the
//    levels to come taken as the average of those so far).
//
// Mends of the method below, each taken only where it fails, so that a matrix
// it serves (the dialogue's random matrices) keeps its results bit for bit:
//  - A null vector x of M - lambda I from the solver (last component fixed
//    to 1) is checked, at n^2 cost:
//        max |(M - lambda I) x| <= 2^-2000 (n max |M| + |lambda|) max |x|.
//    One that fails (an eigenvector with a zero last component, as for a
//    diagonal matrix) is solved again by Gaussian elimination with complete
//    pivoting, which reveals the rank, the free unknown at the column left
//    over; the deflation then moves its largest component to the front.
//    The check runs on the leading 2176 bits of every operand, far more than
//    its threshold needs.
//  - A level whose first row is exactly zero has the eigenvalue 0 (e_0 is a
//    left null vector) and takes it without a power iteration, whose
//    estimates y[0] / z[0] would all be NaN.
//  - A level whose largest |entry| lies outside 2^-32 ... 2^32 (but above
//    2^-3900 of the top level's, below which it is the rounding noise of zero
//    eigenvalues) runs its power iteration and refinement on the matrix
//    scaled exactly by a power of two into [1/2, 1), so that the absolute
//    tolerances 1e-9 and 1e-21 and the guard keep their meaning.
//  - Eigenvalues closer than 2^-2048 lambda_max to one another form a
//    cluster; eigenvalues at most 2^-4000 lambda_max, and negative ones, are
//    zero. A lone eigenvalue whose vector fails the check (a copy of a
//    repeated eigenvalue that its level left unrefined, or a zero last
//    component) joins every eigenvalue chained to it by gaps below 2^-40 of
//    their own magnitude. Each such group of d, each cluster and the zero
//    one get an orthonormal basis of the near-null space of A^T A - mu I
//    (complete pivoting for n - d steps, the d free columns set to unit
//    vectors, Gram-Schmidt twice, mu the mean of the group) and a
//    Rayleigh-Ritz step (the d x d matrix Q^T A^T A Q by cyclic Jacobi) for
//    eigenvectors and eigenvalues; the mean of the Ritz values is the next mu
//    until the residuals are below 2^-4050 n max |A^T A| or stop shrinking, at
//    most 10 rounds.
//  - Singular values are put in decreasing order where the levels found them
//    otherwise.
//  - U: where a vector was solved again, a singular value is zero or one lies
//    below 2^-64 sigma_1, the columns A v / sigma are made orthonormal by
//    Gram-Schmidt twice in order of decreasing sigma (a change of the order of
//    the error keeps the residual at working precision), and the columns of
//    zero sigma become the unit vectors the set spans least, orthogonalised.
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
//    another root or a pole of f, or the estimate itself was farther off
//    than the tolerance suggests (the test bounds the change of the
//    estimate, not its error, and a slowly converging or turning sequence of
//    estimates can pass it early). The power iteration goes on with the
//    tolerance 1e-21; where the refined value lies within the guard of that
//    estimate, it was right and stays the value, else the estimate does.
//  - Deflation by the similarity P^-1 M P, P the identity with column 0
//    replaced by the eigenvector; when its first component is zero, index 0 is
//    first exchanged with the index of its largest component (a permutation
//    similarity, which keeps the eigenvalues).
//
// Outside the domain:
//  - Entries that are infinite or NaN: the values are undefined (infinite or
//    NaN), but the call still ends.
#pragma once

#include "linalg.hpp"

#include <cstdint>
#include <functional>

// s, u, v (passed empty) become the factors of a = u s v^T: n x n for a
// square a of order n, the thin factors below for any other shape. Each
// deflation writes its "*".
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

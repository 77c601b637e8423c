// Singular value decomposition A = U S V^T of a real 4096-bit matrix of any
// shape. How it is computed is told in docs/method.md; this header says what
// a caller may rely on.
//
// For every matrix with finite entries:
//  - Shape: for an m x n matrix and k = min(m, n), S is k x k, U is m x k and
//    V is n x k (the thin factors). An empty matrix gives empty factors (U
//    keeps m empty rows for an m x 0 matrix). Every row of a must have the
//    same length; a ragged matrix is outside the domain.
//  - Order: the singular values stand on the diagonal of S in decreasing
//    order, every one >= 0; column k of U and of V belongs to S[k][k]. Every
//    off-diagonal cell of S is exactly +0.
//  - Orthonormal factors: max |U^T U - I| and max |V^T V - I| at most
//    2^-4000 (working precision), also for repeated, zero, close and graded
//    singular values. A singular value at most 2^-2000 sigma_1 is reported
//    as exactly 0, and the columns of U of zero singular values complete an
//    orthonormal set. The form with svd_quality tells such a 0 from a true
//    zero: svd_quality::unresolved.
//  - Accuracy: the route through A^T A, rounded by about 2^-4096 sigma_1^2,
//    limits it. The factors carry errors of about 2^-4096 sigma_1^2 / gap,
//    gap the distance of sigma_i^2 to the other eigenvalues of A^T A; a
//    singular value an error of at most about 2^-4096 sigma_1^2 / sigma_i, so
//    a small value of a graded matrix has fewer correct digits than sigma_1
//    (sigma_i = 1e-500 sigma_1 keeps at least about 230 of its 1233), one at
//    most 2^-2000 sigma_1 none (it is 0, above), and max |A - U S V^T| /
//    max |A| may then exceed 2^-4000. The form with svd_quality states what it
//    attained, as bounds that hold for the exact singular values whatever the
//    rounding errors: a value's bound covers the digits it lacks, and only
//    its zeros are flagged unresolved.
//  - Magnitudes: any finite scale; a matrix whose largest |entry| lies
//    outside 2^-32 ... 2^32 is scaled exactly by a power of two inside, and
//    the singular values scaled back. Where sigma_1 itself lies beyond the
//    range of hp_float (2^16384) the call throws std::overflow_error, before
//    any work where a column's norm already lies beyond it; a singular value
//    below 2^-16382 is 0 and unresolved.
//  - Signs: every column of V has a positive last component, as the plain
//    eigenvector solve gives it, also where an eigenspace solve found it;
//    only a column whose last component is zero (at most 2^-2000 of its
//    largest) has its first component of largest magnitude positive.
//    U = A V S^-1 follows V. A wide matrix has these signs in U, the V of
//    its transpose.
//  - Determinism: for the same matrix and the same start-vector generator the
//    results are bit-for-bit the same for every OpenMP thread count and every
//    product path of the numbers (SVD_PRODUCT_PATH), and with or without a
//    progress observer. A different generator seed may change the last bits.
//  - Termination: every call ends, whatever the matrix: every iteration has
//    a bound.
//  - Progress: without an observer, one "*" per eigenvalue found but the
//    last, k - 1 in all, is written to standard output and flushed right after
//    it; nothing else is written. With an observer nothing is written.
//  - Concurrency: compute_svd keeps no state between calls and shares none
//    between calls; calls on different threads, each with its own matrices,
//    observer and generator, may run at the same time. Each call's parallel
//    regions are opened by its calling thread (with options.threads, or the
//    team that thread's OpenMP settings give). Without an observer, calls at
//    once interleave their "*" marks on standard output.
//  - Errors: an exhausted heap raises std::bad_alloc; sigma_1 beyond the
//    range raises std::overflow_error; an exception thrown by the observer
//    leaves the call, and the factors are then unspecified.
//
// Outside the domain: entries that are infinite or NaN give undefined values
// (infinite or NaN), but the call still ends.
#pragma once

#include "linalg.hpp"

#include <cstdint>
#include <functional>
#include <vector>

// The seed of the start vectors when the caller names none: rand()'s
// sequence without srand, as seeding with 1 gives it.
inline constexpr unsigned default_start_vector_seed = 1;

// How the decomposition is computed (docs/method.md):
//  - power: the eigenvalues of A^T A by power iteration and deflation, with
//    the results this header describes, bit for bit those of the dialogue;
//  - refinement: LAPACK's double-precision SVD of A, scaled by a power of
//    two, refined at increasing precision (Ogita and Aishima's steps, close
//    values resolved by a Jacobi SVD of their block) to max |U^T U - I|,
//    max |V^T V - I| and max |A - U S V^T| / max |A| <= 2^-4000, checked at
//    the end; a result that fails the check is the power method's instead.
//    Small singular values are kept as computed (not set to 0); the signs
//    are the power method's; U, V, S and the quality have the same shapes.
//    It writes no "*" marks; an observer hears of its start and its end
//    (or of the power method's levels after a fallback). The environment
//    variable SVD_REFINEMENT_STEP_CAP=K (0 to 12) caps its steps at K: with
//    too few it cannot converge, which shows the fallback.
// svd_quality::method names the method whose result a call gave.
enum class svd_method { power, refinement };

// Why a call that asked for the refinement gave the power method's result.
enum class svd_fallback {
    none,               // it did not: the result is the refinement's
    non_finite_entries, // an entry is infinite or NaN
    no_convergence,     // LAPACK's double-precision start or the steps did not converge
    check_failed,       // the final check of the residual, the orthogonality and the order failed
};

// How a decomposition runs. random_sequence, the generator, is declared with
// the numbers (numbers.hpp, through linalg.hpp): random_sequence(seed) draws
// what glibc's rand() draws after srand(seed), from a state of its own.
struct svd_options {
    // Threads of every parallel region of the call; 0 takes the calling
    // thread's OpenMP setting (omp_get_max_threads()). The results do not
    // depend on it.
    int threads = 0;
    // The draws of the power iteration's start vectors. The call takes a copy;
    // the caller's sequence is not advanced.
    random_sequence start_vectors{default_start_vector_seed};
    // The singular values alone: u and v come back empty, and U = A V S^-1
    // (with its completion) is not formed. The eigenvectors of A^T A are still
    // solved: which of them the plain solve gives decides which eigenvalues
    // are refined as eigenspaces, so the singular values keep the bits of a
    // full call; V also tells the unresolved values. The form with
    // svd_quality gives its unresolved flags but no bounds: error_bounds
    // empty, residual and orthogonality NaN. The refinement method forms U and V
    // for its final check and drops them.
    bool values_only = false;
    // The method. The default stays power, whose bits callers rely on; the
    // batch mode of the program asks for the refinement.
    svd_method method = svd_method::power;
};

// What a decomposition can say of its own result.
struct svd_quality {
    // For the exact singular values sigma_1 >= sigma_2 >= ... of a:
    //     |sigma_i - s[i][i]| <= error_bounds[i]
    // whatever the rounding errors, from Weyl's inequality:
    //     error_bounds[i] = ||a - u s v^T||_F + s[i][i] (||u^T u - I||_F + ||v^T v - I||_F),
    // +inf when the two norms sum above 1; every term enclosed by directed
    // rounding.
    hp_vector error_bounds;
    hp_float residual;        // >= max |a - u s v^T| / max |a| (0 for a zero a)
    hp_float orthogonality_u; // >= max |u^T u - I|
    hp_float orthogonality_v; // >= max |v^T v - I|
    // One flag per singular value: true where s[i][i] is 0 but not shown to
    // be a zero of a. Such a value lies below what the route through A^T A
    // resolves (at most 2^-2000 sigma_1) or below the range of hp_float: a v_i
    // is well above what the rounding of a true zero leaves, or the scaling
    // of a lost entries below the range and a v_i is not exactly 0. A true
    // zero (a zero column, a rank-deficient matrix) is 0 and unflagged. The
    // refinement keeps small values as computed: it flags a 0 where the
    // scaling of a lost entries below the range and A v_i is not exactly 0.
    std::vector<bool> unresolved;
    // The method whose result this is: power where the refinement was asked
    // for and fell back, and fallback then says why.
    svd_method method = svd_method::power;
    svd_fallback fallback = svd_fallback::none;
};

// The stages of a running decomposition, in the order they run: the levels
// find the eigenvalues of A^T A one at a time, then its eigenvectors are
// solved (and U formed), then, for the form with svd_quality, the bounds.
enum class svd_phase { levels, eigenvectors, bounds };

// The state of a running decomposition, for a caller that shows progress.
struct svd_progress {
    std::uint64_t level = 0;  // eigenvalues found so far
    std::uint64_t levels = 0; // eigenvalues to find: k
    // Estimated work in multiply-adds of the power iteration, every stage
    // weighted by what its operations cost beside those, so that
    // work_done / work_total is the share of the run's time gone by.
    double work_done = 0;     // done so far
    double work_total = 0;    // of the whole decomposition, bounds included
    svd_phase phase = svd_phase::levels;
};
// Called when the eigenvalue search starts, after every eigenvalue, before
// every eigenvector solve, when the bounds start and once at the end, with
// work_done <= work_total, work_done never decreasing and phase never going
// back, one call at a time: on the calling thread of compute_svd, except while
// the eigenvectors are solved several at once, when one of the call's OpenMP
// threads makes it. An exception it throws ends the call.
using svd_progress_observer = std::function<void(const svd_progress&)>;

// s, u, v (passed empty or not; they are overwritten) become the factors of
// a = u s v^T. Each eigenvalue found but the last writes its "*".
void compute_svd(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v, const svd_options& options = {});

// The same, and what it can say of its result. When progress is set it is
// called as the decomposition goes on, and nothing is written to standard
// output.
void compute_svd(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v, svd_quality& quality,
                 const svd_progress_observer& progress = {}, const svd_options& options = {});

// The bytes that compute_svd needs at most for an m x n matrix with the
// given method, for a caller that refuses a matrix before any work. For the
// refinement it is the refinement's own need: a fallback to the power method
// (svd_quality::fallback) needs the power method's estimate beside it, and
// raises std::bad_alloc where that is not there. Saturates at the largest
// value.
std::uint64_t svd_memory_estimate(std::uint64_t m, std::uint64_t n, svd_method method = svd_method::power);

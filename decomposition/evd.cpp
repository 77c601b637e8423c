// compute_evd -- eigenvalues one level at a time by power iteration and
// deflation, then every eigenvector from the top-level matrix
#include "evd.hpp"
#include "eigenspaces.hpp"
#include "level_scaling.hpp"
#include "null_space.hpp"
#include "shifted_jordan_gaussian_transform.hpp"
#include "product_block.hpp"
#include "kernel_teams.hpp"
#include "numbers.hpp"
#include "numbers/scalar_ops.hpp"
#include "parallel.hpp"

#include <atomic>
#include <exception>
#include <optional>
#include <utility>
#include <omp.h>

namespace decomposition_detail {

namespace {

// Exchanges index 0 and index p in matrix (rows and columns) and in v: a
// permutation similarity, so the eigenvalues stay and v stays an eigenvector.
void move_to_front(hp_matrix& matrix, hp_vector& v, std::uint64_t p)
{
    std::swap(matrix[0], matrix[p]);
    for (auto& row : matrix)
        std::swap(row[0], row[p]);
    std::swap(v[0], v[p]);
}

std::uint64_t index_of_largest_magnitude(const hp_vector& v)
{
    std::uint64_t best = 0;
    for (std::uint64_t i = 1; i < v.size(); ++i)
        if (abs(v[i]) > abs(v[best]))
            best = i;
    return best;
}

// The factors divide by v[0]; the rounding of the trailing block grows with
// the other components over it. A pivot this far below the largest component
// costs more than the rounding of one level, and never comes of a random
// matrix.
constexpr int small_pivot_exponent = -32;

// The next level's matrix: the trailing block of P^-1 matrix P, P the identity
// with column 0 replaced by an eigenvector v for lambda, which splits lambda off
// in the first column.
void deflate(hp_matrix& matrix, const hp_float& lambda, hp_matrix& reduced, bool& mended_path)
{
    hp_vector v;
    // A vector solved again has no unit last component: its largest one goes
    // to the front, which the factors divide by.
    const bool mended = !tested_shifted_jordan_gaussian_transform(matrix, lambda, v);
    if (mended) {
        replace_by_null_space_vector(matrix, lambda, v);
        mended_path = true;
    }
    // The last component is 1, so some other component than v[0] may lead.
    const std::uint64_t largest = index_of_largest_magnitude(v);
    const bool small_pivot = abs(v[0]) < ldexp(abs(v[largest]), small_pivot_exponent);
    if (small_pivot && v[0] != 0)
        mended_path = true;
    if (small_pivot || mended)
        move_to_front(matrix, v, largest);

    // Only the trailing block of P^-1 matrix P is kept, so only its cells are
    // formed, each as the whole product forms it: the rows 1 ... of
    // P^-1 matrix, then their products by the columns 1 ... of P.
    hp_matrix h, t, g;
    get_hermitian_matrix(v, h);
    linalg_detail::product_block(h, matrix, 1, 0, t);
    hp_matrix().swap(h);
    get_hermitian_matrix_inverse(v, g);
    linalg_detail::product_block(t, g, 0, 1, reduced);
}

// row / its Euclidean norm, the squares summed in index order: the same sum
// for every thread count. The squares are formed in parallel where the caller
// runs alone.
void normalise(hp_vector& row, hp_vector& squares, bool parallel)
{
    const std::uint64_t m = row.size();
#pragma omp parallel for schedule(static) if (parallel && worth_a_parallel_region(m))
    for (std::uint64_t c = 0; c < m; ++c)
        scalar_ops::multiply(squares[c], row[c], row[c]);
    hp_float sum = 0;
    for (std::uint64_t c = 0; c < m; ++c)
        scalar_ops::add(sum, sum, squares[c]);
    hp_float norm;
    scalar_ops::square_root(norm, sum);
    // Every component by one divisor, eight at a time where the batched
    // quotients are fast: cheaper on one thread than m divisions on many.
    // A row shorter than a batch is divided one component at a time: its
    // divisor would cost a division of its own.
    if (m < lane_products::lanes) {
        for (auto& c : row)
            scalar_ops::divide(c, c, norm);
        return;
    }
    scalar_ops::divide(row.data(), row.data(), scalar_ops::divisor(norm), m);
}

// How many eigenvectors are solved at once, each by one thread: the
// eliminations of order m are independent, and one thread runs its steps
// without a barrier, where a team shares every step of one elimination and
// waits at each. Teams of kernels sized for testing keep the team solves,
// and so do the orders whose kernels run on one thread.
int concurrent_solvers(std::uint64_t solves, std::uint64_t m)
{
    if (forced_team_size() != 0 || solves < 2 || !linalg_detail::steps_shared_at_order(m))
        return 1;
    const auto threads = static_cast<std::uint64_t>(omp_get_max_threads());
    return static_cast<int>(solves < threads ? solves : threads);
}

// The thread of a solve also tests its vector: a test of order below 64
// takes no parallel region of its own, and after the solves, on one thread
// each, the tests would take about as long as the solves.
struct eigenvector_solver {
    const hp_matrix& matrix;
    hp_vector& values;
    hp_matrix& vectors;
    // One byte per solve, as several threads write their own at once.
    std::vector<char>& passed;

    void solve(std::uint64_t k, hp_vector& squares, int team_size) const
    {
        shifted_jordan_gaussian_transform(matrix, values[k], vectors[k], team_size);
        normalise(vectors[k], squares, team_size != 1);
        passed[k] = is_null_vector(matrix, values[k], vectors[k]);
    }
};

// The solves one after the other, each on the team of its order.
void solve_one_at_a_time(const eigenvector_solver& solver, const std::vector<bool>& alone,
                         decomposition_progress& progress)
{
    const std::uint64_t m = solver.matrix.size();
    hp_vector squares(m);
    std::uint64_t solved = 0;
    for (std::uint64_t k = 0; k < alone.size(); ++k) {
        progress.report_eigenvector(k, m);
        if (!alone[k])
            continue;
        if (solved++ > 0)
            refit_team();
        solver.solve(k, squares, 0);
    }
}

// The solves `solvers` at a time, each by one thread of a parallel region.
void solve_at_once(const eigenvector_solver& solver, const std::vector<std::uint64_t>& solves, int solvers,
                   decomposition_progress& progress)
{
    const std::uint64_t m = solver.matrix.size();
    std::atomic<std::uint64_t> next{0};
    std::uint64_t reported = 0;
    std::exception_ptr failure;
    // An exception must not leave the region, nor a critical section: the
    // first is kept and thrown after it, and no solve starts after it.
    const auto fail = [&] {
        next.store(solves.size(), std::memory_order_relaxed);
        if (!failure)
            failure = std::current_exception();
    };
#pragma omp parallel
    if (omp_get_thread_num() < solvers) {
        try {
            hp_vector squares(m);
            for (std::uint64_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < solves.size();) {
                bool reported_it = true;
#pragma omp critical(eigenvector_solves)
                try {
                    progress.report_eigenvector(reported++, m);
                } catch (...) {
                    reported_it = false;
                    fail();
                }
                if (!reported_it)
                    break;
                solver.solve(solves[i], squares, 1);
            }
        } catch (...) {
#pragma omp critical(eigenvector_solves)
            fail();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    while (reported < solver.values.size())
        progress.report_eigenvector(reported++, m);
}

// Row k of vectors becomes the unit null vector of the saved matrix -
// values[k] I with positive last component, and values[k] its square root;
// eigenvalues that do not stand alone, and solves that miss, are completed by
// their eigenspaces. Each solve has its own row and its own copy of the
// shifted matrix, so solving several at once gives the same bits.
void compute_eigenvectors(hp_vector& values, hp_matrix& vectors, decomposition_context& context)
{
    const hp_matrix& matrix = context.saved_matrix;
    const std::vector<bool> alone = eigenvalues_alone(values);
    std::vector<char> passed(values.size(), 0);
    const eigenvector_solver solver{matrix, values, vectors, passed};
    std::vector<std::uint64_t> solves;
    for (std::uint64_t k = 0; k < values.size(); ++k)
        if (alone[k])
            solves.push_back(k);
    refit_team();
    const int solvers = concurrent_solvers(solves.size(), matrix.size());
    if (solvers == 1)
        solve_one_at_a_time(solver, alone, context.progress);
    else
        solve_at_once(solver, solves, solvers, context.progress);
    if (complete_eigenvectors(matrix, values, vectors, std::vector<bool>(passed.begin(), passed.end())))
        context.mended = true;
}

} // namespace

void compute_evd(hp_matrix matrix, hp_vector& values, hp_matrix& vectors, std::uint64_t level,
                 decomposition_context& context)
{
    const std::uint64_t n = matrix.size();
    if (n == 0)
        return;
    // Fits the team for the whole decomposition at the top level; below it
    // the object does nothing and each level refits.
    std::optional<load_fitted_team> team;
    if (linalg_detail::steps_shared_at_order(n))
        team.emplace();
    refit_team();

    // An exactly zero first row makes 0 an eigenvalue (e_0 is a left null
    // vector), and every estimate y[0] / z[0] of the power iteration NaN.
    eigenvalue_search search;
    if (!first_row_is_zero(matrix))
        search = dominant_eigenvalue_of_level(matrix, level, context);
    if (values.empty() && vectors.empty()) {
        values.resize(n);
        vectors.resize(n);
        context.saved_matrix = matrix;
    }
    values[level] = search.value;
    const std::uint64_t passes = search.passes;
    const std::uint64_t residual_evaluations = search.residual_evaluations;
    if (context.levels != nullptr)
        context.levels->push_back(std::move(search));

    if (n <= 1) {
        const phase_timer timer(context.profile, phase::eigenvectors);
        compute_eigenvectors(values, vectors, context);
        return;
    }

    hp_matrix reduced;
    {
        const phase_timer timer(context.profile, phase::deflation);
        deflate(matrix, values[level], reduced, context.mended);
    }
    // Nothing after the recursion reads this level's matrix: released here,
    // the levels above hold no matrix while the deeper ones run.
    hp_matrix().swap(matrix);
    context.progress.report_level(level, n, passes, residual_evaluations);
    compute_evd(std::move(reduced), values, vectors, level + 1, context);
}

} // namespace decomposition_detail

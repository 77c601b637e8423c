// decompose_phases -- decomposes the test matrix of each order N, drawn as the
// program draws it but from a fixed seed, and prints per stage the wall time,
// the scalar multiply-adds and the arithmetic limit they set.
//
//   decompose_phases [--repetitions R] [--wake-delay US] [N ...]
//                                        (default: 25 50 100, R = 1, no delay)
//
// With R > 1 it prints the run with the median total, then the worst total
// and the spread (worst / best) of the R runs. --wake-delay makes every sleep
// of the barriers US microseconds longer, as on a machine with slow wake-ups.
//
// Built once per arithmetic path. Uses the OpenMP runtime's default team, so
// OMP_NUM_THREADS chooses the thread count. The arithmetic limit of a stage is
// its multiply-adds times the cost of one multiply-add on one thread on the
// product path the kernels take (measured here before any parallel region
// starts; eight at a time on the ifma path) divided by the thread count: the time
// a perfectly parallel run that did nothing but those operations would take.
// The total is also set against the cost of a multiply-add measured with every
// thread running them at once, which takes out the clock speed that a fully
// loaded processor loses. The decomposition fits its team to the load of the
// machine (fewer threads while other processes keep cores busy); the limits
// count the threads that OMP_NUM_THREADS allows.
#include "decomposition.hpp"
#include "parallel.hpp"
#include "phase_profile.hpp"
#include "decomposition_context.hpp"
#include "thin_svd.hpp"
#include "numbers/product_backends.hpp"
#include "power_iteration.hpp"
#include "kernel_teams.hpp"
#include "lane_blocks.hpp"

#include "median.hpp"
#include "operation_counts.hpp"
#include "test_matrices.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using decomposition_detail::eigenvalue_search;
using decomposition_detail::phase;
using decomposition_detail::phase_count;
using decomposition_detail::phase_profile;

constexpr unsigned matrix_seed = 20240613u;

constexpr std::array<const char*, phase_count> phase_names = {
    "power iteration", "refinement", "deflation", "eigenvector stage", "assembly"};

// Seconds of one scalar_ops::multiply_add on the calling thread, with the
// timer that sizes the kernels' teams: the median of a few timed loops.
double multiply_add_seconds_on_this_thread(std::uint64_t operations = 20000, int loops = 7)
{
    return linalg_detail::measure_multiply_add_seconds(operations, loops);
}

// The same with every thread of the team running the loop at once: what the
// cores deliver together (clock speed and shared caches under full load), the
// median over the threads.
double multiply_add_seconds_on_every_thread(std::uint64_t operations = 20000, int loops = 7)
{
    std::vector<double> per_thread(static_cast<std::size_t>(omp_get_max_threads()));
#pragma omp parallel
    per_thread[static_cast<std::size_t>(omp_get_thread_num())] =
        multiply_add_seconds_on_this_thread(operations, loops);
    return median(per_thread);
}

// The products that the kernels' multiply-adds use, which the cost below is
// measured on.
std::string product_path_description()
{
    if (linalg_detail::lane_kernels_in_use(linalg_detail::lane_step_products))
        return std::string(limb_product::batched_product_backend().name) +
               ", the kernels' products eight at a time (SVD_PRODUCT_PATH names a path of single products)";
    if (!SVD_FAST_ARITHMETIC)
        return "the hp_float operators";
    return std::string(limb_product::scalar_product_backend().name) + ", one product at a time";
}

// Scalar operations of one decomposition of order n0, counted from the records
// of its levels (level k has order n = n0 - k). A division counts as one
// multiply-add; the n subtractions of a shift M - lambda I, the copies, the
// square roots, the few operations of a refinement step and the next pivot that
// every thread of a Gauss-Jordan solve forms for itself (n - 2 per thread and
// solve) are left out.
//  - Gauss-Jordan solve of order n: solve(n), gauss_jordan_multiply_adds;
//  - power iteration of a level: passes * n^2;
//  - refinement of a level: evaluations * last_pivot_multiply_adds(n);
//  - deflation of a level of order n >= 2: solve(n) and the two products
//    that form the trailing block of P^-1 M P, P the identity with a dense
//    column 0: rows 1 ... of P^-1 M, (n - 1) n cells of n products, of
//    which 2 (n - 1) n have no exactly zero factor, then their columns 1 ...
//    of (P^-1 M) P, (n - 1)^2 cells of n products, (n - 1)^2 without one;
//  - eigenvector stage: n0 solve(n0) + 2 n0^2 (squares, sum and divisions of
//    the normalisation);
//  - assembly: 3 n0^3 for A^T A, A V and (A V) S^-1; S^-1 is diagonal, so all
//    but n0^2 of the last product's have a zero factor.
struct operation_count {
    std::array<std::uint64_t, phase_count> multiply_adds{};
    std::array<std::uint64_t, phase_count> zero_factor{}; // of multiply_adds, an exact zero factor
};

constexpr std::size_t slot(phase p) { return static_cast<std::size_t>(p); }

std::uint64_t solve(std::uint64_t n) { return gauss_jordan_multiply_adds(n); }

operation_count count_operations(std::uint64_t n0, const std::vector<eigenvalue_search>& levels)
{
    operation_count c;
    for (std::uint64_t k = 0; k < levels.size(); ++k) {
        const std::uint64_t n = n0 - k;
        c.multiply_adds[slot(phase::power_iteration)] += levels[k].passes * n * n;
        c.multiply_adds[slot(phase::refinement)] += levels[k].residual_evaluations * last_pivot_multiply_adds(n);
        if (n >= 2) {
            const std::uint64_t first = (n - 1) * n * n, second = (n - 1) * (n - 1) * n;
            c.multiply_adds[slot(phase::deflation)] += solve(n) + first + second;
            c.zero_factor[slot(phase::deflation)] += first - 2 * (n - 1) * n + second - (n - 1) * (n - 1);
        }
    }
    c.multiply_adds[slot(phase::eigenvectors)] = n0 * solve(n0) + 2 * n0 * n0;
    c.multiply_adds[slot(phase::assembly)] = 3 * n0 * n0 * n0;
    c.zero_factor[slot(phase::assembly)] = n0 * n0 * n0 - n0 * n0;
    return c;
}

// Swallows the progress marks.
class null_buffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
};

struct run_result {
    phase_profile profile;
    double total = 0;
    // The all-thread cost of a multiply-add, the mean of a short measurement
    // just before the run and one just after: the machine's speed drifts.
    double team_cost = 0;
    std::vector<eigenvalue_search> levels;
};

run_result decompose(std::uint64_t n)
{
    hp_matrix a = drawn_matrix(matrix_seed, n, n);

    run_result r;
    null_buffer discard;
    std::streambuf* const console = std::cout.rdbuf(&discard);
    // The start vectors continue the matrix's draws, as in the dialogue.
    decomposition_detail::decomposition_context context(draws_after_matrix(matrix_seed, n, n));
    context.profile = &r.profile;
    context.levels = &r.levels;
    {
        hp_matrix s, u, v;
        const double before = multiply_add_seconds_on_every_thread(4000, 3);
        const double start = omp_get_wtime();
        decomposition_detail::thin_svd(std::move(a), s, u, v, nullptr, context, nullptr);
        r.total = omp_get_wtime() - start;
        r.team_cost = (before + multiply_add_seconds_on_every_thread(4000, 3)) / 2;
    }
    std::cout.rdbuf(console);
    return r;
}

// The multiply-adds of a whole run, and those of them with an exact zero factor.
struct run_totals {
    std::uint64_t multiply_adds = 0;
    std::uint64_t zero_factor = 0;
};

// The time and the multiply-adds of each phase of run r, and their limits at
// the one-thread cost per thread.
run_totals print_phases(const run_result& r, const operation_count& c, double per_thread)
{
    std::printf("\n%-18s %10s %6s %15s %15s %11s %10s\n", "phase", "seconds", "share", "multiply-adds",
                "zero factor", "limit s", "time/limit");
    double timed = 0;
    run_totals all;
    for (std::size_t p = 0; p < phase_count; ++p) {
        const double t = r.profile.seconds[p];
        const double limit = static_cast<double>(c.multiply_adds[p]) * per_thread;
        std::printf("%-18s %10.4f %5.1f%% %15llu %15llu %11.4f %10.2f\n", phase_names[p], t,
                    100 * t / r.total, static_cast<unsigned long long>(c.multiply_adds[p]),
                    static_cast<unsigned long long>(c.zero_factor[p]), limit, limit > 0 ? t / limit : 0.0);
        timed += t;
        all.multiply_adds += c.multiply_adds[p];
        all.zero_factor += c.zero_factor[p];
    }
    std::printf("%-18s %10.4f %5.1f%%\n", "other", r.total - timed, 100 * (r.total - timed) / r.total);
    const double limit = static_cast<double>(all.multiply_adds) * per_thread;
    std::printf("%-18s %10.4f %5.1f%% %15llu %15llu %11.4f %10.2f\n", "total", r.total, 100.0,
                static_cast<unsigned long long>(all.multiply_adds), static_cast<unsigned long long>(all.zero_factor),
                limit, r.total / limit);
    return all;
}

// The median, the worst and the spread of the runs (sorted by total), and
// each run against the all-thread cost measured around it.
void print_spread(const std::vector<run_result>& runs, std::uint64_t multiply_adds, double team_limit, int threads)
{
    const run_result& r = runs[(runs.size() - 1) / 2];
    std::printf("%zu runs: median %.4f s, worst %.4f s (time/limit %.2f at the all-thread cost), "
                "spread worst/best %.3f\n",
                runs.size(), r.total, runs.back().total, runs.back().total / team_limit,
                runs.back().total / runs.front().total);
    std::vector<double> ratios;
    for (const run_result& run : runs)
        ratios.push_back(run.total / (static_cast<double>(multiply_adds) * run.team_cost / threads));
    std::sort(ratios.begin(), ratios.end());
    std::printf("time/limit at the all-thread cost measured around each run: median %.2f, worst %.2f\n",
                median(ratios), ratios.back());
}

// How the levels found their eigenvalues, summed over the levels.
void print_levels(const std::vector<eigenvalue_search>& levels)
{
    std::uint64_t passes = 0, refinement_steps = 0, evaluations = 0, restarts = 0, guards = 0, unconverged = 0;
    for (const auto& level : levels) {
        passes += level.passes;
        refinement_steps += level.refinement_steps;
        evaluations += level.residual_evaluations;
        restarts += level.restarts;
        guards += level.guard_fired;
        unconverged += level.end != decomposition_detail::search_end::converged;
    }
    std::printf("levels %zu: passes %llu, refinement steps %llu, residual evaluations %llu, restarts %llu, "
                "guard fired %llu, not converged %llu\n",
                levels.size(), static_cast<unsigned long long>(passes),
                static_cast<unsigned long long>(refinement_steps), static_cast<unsigned long long>(evaluations),
                static_cast<unsigned long long>(restarts), static_cast<unsigned long long>(guards),
                static_cast<unsigned long long>(unconverged));
}

void report(std::uint64_t n, std::vector<run_result> runs, double cost, double team_cost, int threads)
{
    std::sort(runs.begin(), runs.end(),
              [](const run_result& x, const run_result& y) { return x.total < y.total; });
    const run_result& r = runs[(runs.size() - 1) / 2];
    const double per_thread = cost / threads;

    std::printf("\nN = %llu", static_cast<unsigned long long>(n));
    if (runs.size() > 1)
        std::printf(", the median of %zu runs by total time (%.3f ... %.3f s)", runs.size(),
                    runs.front().total, runs.back().total);
    const run_totals all = print_phases(r, count_operations(n, r.levels), per_thread);
    const double nonzero_limit = static_cast<double>(all.multiply_adds - all.zero_factor) * per_thread;
    std::printf("limit without the zero-factor multiply-adds: %.4f s, time/limit %.2f\n", nonzero_limit,
                r.total / nonzero_limit);
    const double team_limit = static_cast<double>(all.multiply_adds) * team_cost / threads;
    std::printf("limit at the cost measured on all %d threads at once: %.4f s, time/limit %.2f\n", threads,
                team_limit, r.total / team_limit);
    if (runs.size() > 1)
        print_spread(runs, all.multiply_adds, team_limit, threads);
    print_levels(r.levels);
    std::fflush(stdout);
}

[[noreturn]] void usage(const char* program)
{
    std::fprintf(stderr, "usage: %s [--repetitions R] [--wake-delay US] [N ...]\n", program);
    std::exit(2);
}

// A positive decimal number, or 0 when the text is none.
std::uint64_t parse_count(const std::string& text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return 0;
    return std::stoull(text);
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t repetitions = 1;
    std::uint64_t wake_delay_us = 0;
    std::vector<std::uint64_t> orders;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repetitions" || arg == "-r") {
            if (++i == argc || (repetitions = parse_count(argv[i])) == 0)
                usage(argv[0]);
        } else if (arg == "--wake-delay") {
            if (++i == argc || (wake_delay_us = parse_count(argv[i])) == 0)
                usage(argv[0]);
        } else if (const std::uint64_t n = parse_count(arg)) {
            orders.push_back(n);
        } else {
            usage(argv[0]);
        }
    }
    if (orders.empty())
        orders = {25, 50, 100};

    if (wake_delay_us != 0)
        set_wake_up_delay(std::chrono::microseconds(wake_delay_us));
    const int threads = omp_get_max_threads();
    const double cost = multiply_add_seconds_on_this_thread();
    const double team_cost = multiply_add_seconds_on_every_thread();
    std::printf("arithmetic: %s\n", SVD_FAST_ARITHMETIC ? "fast (MPFR)" : "plain (hp_float operators)");
    std::printf("product path: %s\n", product_path_description().c_str());
    std::printf("threads: %d (omp_get_max_threads)\n", threads);
    std::printf("wake-up latency measured: %.0f us%s\n", measured_wake_up_latency().count() / 1e3,
                wake_delay_us ? " (with the injected delay)" : "");
    std::printf("one 4096-bit multiply-add on one thread: %.3f us\n", cost * 1e6);
    std::printf("one 4096-bit multiply-add, all %d threads running them at once: %.3f us\n", threads,
                team_cost * 1e6);
    std::printf("limit = multiply-adds x %.3f us / %d threads; a division counts as a multiply-add\n",
                cost * 1e6, threads);
    std::fflush(stdout);

    for (const std::uint64_t n : orders) {
        std::vector<run_result> runs;
        for (std::uint64_t k = 0; k < repetitions; ++k)
            runs.push_back(decompose(n));
        report(n, std::move(runs), cost, team_cost, threads);
    }
    return 0;
}

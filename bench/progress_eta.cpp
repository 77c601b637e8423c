// progress_eta -- how honest the time left of the progress line is: for each
// order N, R random matrices drawn as the program draws them (seeds 1 ... R)
// are decomposed with their bounds, every report of the observer timed. At
// 10 %, 50 % and 90 % of each run's wall time it prints the time left that the
// last report then gave (the time so far scaled by the work still to do over
// the work done, as the program shows it) over the time that was truly left,
// and the wall time of each phase of the run.
//
//   progress_eta [--repetitions R] [N ...]      (default: 20 40 60 80, R = 2)
//
// Uses the OpenMP runtime's default team: OMP_NUM_THREADS chooses the thread
// count.
#include "decomposition.hpp"

#include "test_matrices.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::array<double, 3> fractions = {0.1, 0.5, 0.9};

struct heard {
    double seconds;
    svd_progress progress;
};

struct timed_run {
    std::vector<heard> reports;
    double total = 0;
};

timed_run decompose(std::uint64_t n, unsigned seed)
{
    hp_matrix a = drawn_matrix(seed, n, n);
    svd_options options;
    options.start_vectors = draws_after_matrix(seed, n, n);
    timed_run run;
    hp_matrix s, u, v;
    svd_quality quality;
    const double start = omp_get_wtime();
    compute_svd(std::move(a), s, u, v, quality,
                [&](const svd_progress& p) { run.reports.push_back({omp_get_wtime() - start, p}); }, options);
    run.total = omp_get_wtime() - start;
    return run;
}

// The time left that the report standing at time t gives, over the truth.
double eta_over_truth(const timed_run& run, double t)
{
    const heard* last = nullptr;
    for (const heard& h : run.reports)
        if (h.seconds <= t && h.progress.work_done > 0)
            last = &h;
    if (last == nullptr)
        return 0;
    const svd_progress& p = last->progress;
    const double eta = last->seconds * (p.work_total - p.work_done) / p.work_done;
    return eta / (run.total - last->seconds);
}

// Wall time and work from the first report of each phase to the next
// phase's first (the end for the last).
struct phase_figures {
    std::array<double, 3> seconds{}, work{};
};

phase_figures phase_seconds(const timed_run& run)
{
    std::array<double, 4> start = {0, run.total, run.total, run.total};
    std::array<double, 4> done = {0, 0, 0, 0};
    std::array<bool, 4> seen = {false, false, false, false};
    for (const heard& h : run.reports) {
        const auto p = static_cast<std::size_t>(h.progress.phase);
        if (!seen[p])
            start[p] = h.seconds, done[p] = h.progress.work_done, seen[p] = true;
        done[3] = h.progress.work_done;
    }
    // A phase that never reports takes no time: it starts where the next does.
    for (std::size_t p = 2; p >= 1; --p)
        if (!seen[p])
            start[p] = start[p + 1], done[p] = done[p + 1];
    phase_figures f;
    for (std::size_t p = 0; p < 3; ++p) {
        f.seconds[p] = start[p + 1] - start[p];
        f.work[p] = done[p + 1] - done[p];
    }
    return f;
}

void measure(std::uint64_t n, int repetitions)
{
    for (int r = 0; r < repetitions; ++r) {
        const timed_run run = decompose(n, static_cast<unsigned>(r + 1));
        const phase_figures phases = phase_seconds(run);
        // Seconds per unit of work of each phase over the levels': 1 where
        // the model's weights hold.
        const double levels_rate = phases.seconds[0] / phases.work[0];
        std::printf("N = %3llu seed %d: %8.3f s (levels %.3f, eigenvectors %.3f x%.2f, bounds %.3f x%.2f); "
                    "time left shown / true at",
                    static_cast<unsigned long long>(n), r + 1, run.total, phases.seconds[0], phases.seconds[1],
                    phases.seconds[1] / phases.work[1] / levels_rate, phases.seconds[2],
                    phases.work[2] > 0 ? phases.seconds[2] / phases.work[2] / levels_rate : 0.0);
        for (const double f : fractions)
            std::printf("  %2.0f %%: %5.2f", 100 * f, eta_over_truth(run, f * run.total));
        std::printf("\n");
        std::fflush(stdout);
    }
}

[[noreturn]] void usage(const char* program)
{
    std::fprintf(stderr, "usage: %s [--repetitions R] [N ...]\n", program);
    std::exit(2);
}

int parse_count(const std::string& text)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(text);
}

} // namespace

int main(int argc, char** argv)
{
    int repetitions = 2;
    std::vector<std::uint64_t> orders;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repetitions") {
            if (++i == argc || (repetitions = parse_count(argv[i])) == 0)
                usage(argv[0]);
        } else if (const int n = parse_count(arg)) {
            orders.push_back(static_cast<std::uint64_t>(n));
        } else {
            usage(argv[0]);
        }
    }
    if (orders.empty())
        orders = {20, 40, 60, 80};
    std::printf("threads: %d (omp_get_max_threads)\n", omp_get_max_threads());
    for (const std::uint64_t n : orders)
        measure(n, repetitions);
    return 0;
}

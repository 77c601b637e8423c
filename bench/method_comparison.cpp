// method_comparison -- both methods of the decomposition on the program's
// random matrices, side by side: the time of each (median, worst, spread over
// the runs), the refinement's time / the power method's, and the refinement's
// growth with the order.
//
//   method_comparison [--repetitions R] [--budget S] [--power-up-to N] [--large]
//                     [--seed SEED] [--program SVD] [N ...]
//        (default: N = 25 50 100 200 400, R = 3, S = 60, power up to N = 200, seed 7)
//
// Each order runs in rounds, the two methods one after the other, the first of
// the pair alternating from round to round, so that the machine's drift falls
// on both. A method runs at most R times at an order, and once its runs there
// have taken S seconds (or the next would take it past them) it runs no more:
// at the largest orders one run each. The power method runs up to the order
// --power-up-to (its time grows as n^4: N = 200 takes minutes); --large adds
// N = 1000 for the refinement alone and reports the peak resident memory.
//
// Without --program each run is one call of compute_svd with svd_quality, the
// call of the batch mode, on the matrix that `svd --random N --seed SEED`
// draws. With --program each run is a whole process of that program,
// `SVD --random N --seed SEED --quiet --method M`, its output discarded.
// Uses the OpenMP runtime's default team (OMP_NUM_THREADS), which the
// decomposition fits to the cores other processes leave free.
#include "decomposition.hpp"

#include "median.hpp"
#include "test_matrices.hpp"

#include <omp.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct settings {
    std::uint64_t repetitions = 3;
    double budget_seconds = 60;
    std::uint64_t power_up_to = 200;
    bool large = false;
    unsigned seed = 7;
    std::string program; // empty: the library
    std::vector<std::uint64_t> orders;
};

const char* name_of(svd_method method) { return method == svd_method::power ? "power" : "refinement"; }

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double library_run(svd_method method, std::uint64_t n, unsigned seed)
{
    hp_matrix a = drawn_matrix(seed, n, n);
    svd_options options;
    options.method = method;
    options.start_vectors = draws_after_matrix(seed, n, n);
    hp_matrix s, u, v;
    svd_quality quality;
    // An observer keeps the power method's "*" marks off standard output.
    const svd_progress_observer quiet = [](const svd_progress&) {};
    const auto start = std::chrono::steady_clock::now();
    compute_svd(std::move(a), s, u, v, quality, quiet, options);
    return seconds_since(start);
}

double program_run(const std::string& program, svd_method method, std::uint64_t n, unsigned seed)
{
    const std::string order = std::to_string(n), draw = std::to_string(seed);
    std::vector<std::string> words{program, "--random", order, "--seed", draw, "--quiet", "--method", name_of(method)};
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t discard;
    posix_spawn_file_actions_init(&discard);
    posix_spawn_file_actions_addopen(&discard, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&discard, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    int status = 0;
    const int failed = posix_spawn(&child, program.c_str(), &discard, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&discard);
    if (failed != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "method_comparison: %s --random %s --method %s did not run or failed\n",
                     program.c_str(), order.c_str(), name_of(method));
        std::exit(1);
    }
    return seconds_since(start);
}

// Whether a method that took `done` at an order runs once more.
bool another_run_fits(const std::vector<double>& done, const settings& how)
{
    if (done.empty())
        return true;
    const double spent = std::accumulate(done.begin(), done.end(), 0.0);
    return done.size() < how.repetitions && spent + median(done) <= how.budget_seconds;
}

// User and system seconds of this process, or of its waited-for children.
double cpu_seconds(bool children)
{
    rusage r{};
    getrusage(children ? RUSAGE_CHILDREN : RUSAGE_SELF, &r);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return seconds(r.ru_utime) + seconds(r.ru_stime);
}

struct order_times {
    std::uint64_t n = 0;
    std::vector<double> power, refinement;
    std::vector<double> refinement_cpu; // CPU seconds of every thread, spinning included
    std::vector<double> pair_ratios; // refinement / power of the rounds that ran both
};

order_times times_at(std::uint64_t n, const settings& how)
{
    order_times t;
    t.n = n;
    const bool with_power = n <= how.power_up_to;
    const auto run = [&](svd_method method) {
        return how.program.empty() ? library_run(method, n, how.seed)
                                   : program_run(how.program, method, n, how.seed);
    };
    const auto run_refinement = [&] {
        const double cpu = cpu_seconds(!how.program.empty());
        t.refinement.push_back(run(svd_method::refinement));
        t.refinement_cpu.push_back(cpu_seconds(!how.program.empty()) - cpu);
        return t.refinement.back();
    };
    for (std::uint64_t round = 0; round < how.repetitions; ++round) {
        const bool power_runs = with_power && another_run_fits(t.power, how);
        const bool refinement_runs = another_run_fits(t.refinement, how);
        if (!power_runs && !refinement_runs)
            break;
        double power = 0, refinement = 0;
        if (round % 2 == 1 && refinement_runs)
            refinement = run_refinement();
        if (power_runs)
            t.power.push_back(power = run(svd_method::power));
        if (round % 2 == 0 && refinement_runs)
            refinement = run_refinement();
        if (power_runs && refinement_runs)
            t.pair_ratios.push_back(refinement / power);
    }
    return t;
}

// "median s (worst, worst / best) R runs", or why there is none.
std::string summary(const std::vector<double>& seconds, const char* absent)
{
    if (seconds.empty())
        return absent;
    const auto [best, worst] = std::minmax_element(seconds.begin(), seconds.end());
    char text[96];
    if (seconds.size() == 1)
        std::snprintf(text, sizeof text, "%9.3f (one run)", *best);
    else
        std::snprintf(text, sizeof text, "%9.3f (%.3f, %.2f) %zu runs", median(seconds), *worst, *worst / *best,
                      seconds.size());
    return text;
}

void print_row(const order_times& t, const settings& how)
{
    const std::string absent = "  not run (--power-up-to " + std::to_string(how.power_up_to) + ")";
    std::string ratio = "";
    if (!t.pair_ratios.empty()) {
        const double r = median(t.pair_ratios);
        const double worst = *std::max_element(t.pair_ratios.begin(), t.pair_ratios.end());
        char text[96];
        std::snprintf(text, sizeof text, "%7.3f (worst pair %.3f)  %6.1f", r, worst, 1 / r);
        ratio = text;
    }
    std::printf("%6llu  %-34s %-34s %s\n", static_cast<unsigned long long>(t.n),
                summary(t.power, absent.c_str()).c_str(), summary(t.refinement, "").c_str(), ratio.c_str());
    std::fflush(stdout);
}

void print_growth(const std::vector<order_times>& all)
{
    for (std::size_t k = 1; k < all.size(); ++k) {
        const order_times& small = all[k - 1];
        const order_times& large = all[k];
        if (large.n != 2 * small.n || large.refinement.empty() || small.refinement.empty())
            continue;
        std::printf("refinement growth: N = %llu / N = %llu: %.2f, CPU time %.2f (n^3 gives 8)\n",
                    static_cast<unsigned long long>(large.n), static_cast<unsigned long long>(small.n),
                    median(large.refinement) / median(small.refinement),
                    median(large.refinement_cpu) / median(small.refinement_cpu));
    }
}

[[noreturn]] void usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [--repetitions R] [--budget S] [--power-up-to N] [--large] [--seed SEED] "
                 "[--program SVD] [N ...]\n",
                 program);
    std::exit(2);
}

// A decimal number from 1 to 2^32 - 1, or 0 for anything else.
std::uint64_t parse_count(const std::string& text)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const std::uint64_t value = std::stoull(text);
    return value <= 0xffffffffu ? value : 0;
}

settings parse(int argc, char** argv)
{
    settings how;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        std::uint64_t value = 0;
        if (arg == "--repetitions" && has_value && (value = parse_count(argv[++i])))
            how.repetitions = value;
        else if (arg == "--budget" && has_value && (value = parse_count(argv[++i])))
            how.budget_seconds = static_cast<double>(value);
        else if (arg == "--power-up-to" && has_value && (value = parse_count(argv[++i])))
            how.power_up_to = value;
        else if (arg == "--seed" && has_value && (value = parse_count(argv[++i])))
            how.seed = static_cast<unsigned>(value);
        else if (arg == "--program" && has_value)
            how.program = argv[++i];
        else if (arg == "--large")
            how.large = true;
        else if ((value = parse_count(arg)))
            how.orders.push_back(value);
        else
            usage(argv[0]);
    }
    if (how.orders.empty())
        how.orders = {25, 50, 100, 200, 400};
    if (how.large && std::find(how.orders.begin(), how.orders.end(), 1000) == how.orders.end())
        how.orders.push_back(1000);
    return how;
}

void print_heading(const settings& how)
{
    std::printf("both methods on the random matrices of `svd --random N --seed %u`, side by side\n", how.seed);
    if (how.program.empty())
        std::printf("each run: compute_svd with svd_quality, as the batch mode calls it\n");
    else
        std::printf("each run: the process `%s --random N --seed %u --quiet --method M`\n", how.program.c_str(),
                    how.seed);
    std::printf("threads: at most %d (omp_get_max_threads), fitted to the load\n", omp_get_max_threads());
    const char* path = std::getenv("SVD_PRODUCT_PATH");
    std::printf("product path: %s\n", path != nullptr ? path : "the fastest this CPU has (SVD_PRODUCT_PATH unset)");
    std::printf("runs: %llu per method and order, fewer where they would take more than %.0f s; the power "
                "method up to N = %llu\n",
                static_cast<unsigned long long>(how.repetitions), how.budget_seconds,
                static_cast<unsigned long long>(how.power_up_to));
    std::printf("times in seconds: median (worst, worst / best)\n\n");
    std::printf("%6s  %-34s %-34s %s\n", "N", "power", "refinement", "refinement / power (median)  speed-up");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const settings how = parse(argc, argv);
    print_heading(how);
    std::vector<order_times> all;
    for (const std::uint64_t n : how.orders) {
        all.push_back(times_at(n, how));
        print_row(all.back(), how);
    }
    std::printf("\n");
    print_growth(all);
    // ru_maxrss is the peak of the whole process (or of the largest child): the largest order's.
    rusage usage_of{};
    getrusage(how.program.empty() ? RUSAGE_SELF : RUSAGE_CHILDREN, &usage_of);
    std::printf("peak resident memory: %.2f GB%s\n", static_cast<double>(usage_of.ru_maxrss) / (1 << 20),
                how.program.empty() ? " (this process, all runs)" : " (the largest run)");
    return 0;
}

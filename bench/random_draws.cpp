// random_draws -- decomposes the program's random test matrix of one order for
// each of a list of seeds, as `svd --random N --seed S` draws it, and prints
// per draw the wall time, its stages, the power iteration's passes and whether
// it took a mended path; then the median and the worst time and how many
// draws took one.
//
//   random_draws [--order N] [SEED ...]        (default: N = 100, seeds 1 ... 20)
//
// The power iteration's share is what close eigenvalue ratios cost by
// themselves; the mends run inside the deflation and the eigenvector stage.
// Uses the OpenMP runtime's default team: OMP_NUM_THREADS chooses the threads.
#include "decomposition.hpp"
#include "decomposition_context.hpp"
#include "thin_svd.hpp"
#include "phase_profile.hpp"
#include "power_iteration.hpp"

#include "median.hpp"
#include "test_matrices.hpp"

#include <omp.h>

#include <algorithm>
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
using decomposition_detail::phase_profile;

// Swallows the progress marks.
class null_buffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
};

struct draw {
    unsigned seed = 0;
    double total = 0;
    phase_profile profile;
    std::uint64_t passes = 0;
    unsigned guards = 0; // levels whose refinement the guard discarded
    bool mended = false;
};

draw decompose(std::uint64_t n, unsigned seed)
{
    draw d;
    d.seed = seed;
    hp_matrix a = drawn_matrix(seed, n, n);
    std::vector<eigenvalue_search> levels;
    // the start vectors go on from the matrix's draws, as in the program
    decomposition_detail::decomposition_context context{draws_after_matrix(seed, n, n)};
    context.profile = &d.profile;
    context.levels = &levels;
    null_buffer discard;
    std::streambuf* const console = std::cout.rdbuf(&discard);
    {
        hp_matrix s, u, v;
        const double start = omp_get_wtime();
        decomposition_detail::thin_svd(std::move(a), s, u, v, nullptr, context, nullptr);
        d.total = omp_get_wtime() - start;
    }
    d.mended = context.mended;
    std::cout.rdbuf(console);
    for (const auto& level : levels) {
        d.passes += level.passes;
        d.guards += level.guard_fired;
    }
    return d;
}

void print_draw(const draw& d)
{
    const auto share = [&](phase p) { return 100 * d.profile[p] / d.total; };
    std::printf("%10u %9.2f %7.1f%% %7.1f%% %7.1f%% %7.1f%% %7.1f%% %9llu %6u %6s\n", d.seed, d.total,
                share(phase::power_iteration), share(phase::refinement), share(phase::deflation),
                share(phase::eigenvectors), share(phase::assembly), static_cast<unsigned long long>(d.passes),
                d.guards, d.mended ? "yes" : "no");
    std::fflush(stdout);
}

[[noreturn]] void usage(const char* program)
{
    std::fprintf(stderr, "usage: %s [--order N] [SEED ...]\n", program);
    std::exit(2);
}

// A decimal number below 2^32, or nothing.
bool parse(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoull(text);
    return value <= 0xffffffffu;
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t n = 100;
    std::vector<unsigned> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::uint64_t value = 0;
        if (arg == "--order") {
            if (++i == argc || !parse(argv[i], n) || n == 0)
                usage(argv[0]);
        } else if (parse(arg, value)) {
            seeds.push_back(static_cast<unsigned>(value));
        } else {
            usage(argv[0]);
        }
    }
    if (seeds.empty())
        for (unsigned s = 1; s <= 20; ++s)
            seeds.push_back(s);

    std::printf("N = %llu, %d threads (omp_get_max_threads)\n", static_cast<unsigned long long>(n),
                omp_get_max_threads());
    std::printf("%10s %9s %8s %8s %8s %8s %8s %9s %6s %6s\n", "seed", "seconds", "power", "refine", "deflate",
                "vectors", "assembly", "passes", "guards", "mended");
    std::vector<draw> draws;
    for (unsigned seed : seeds) {
        draws.push_back(decompose(n, seed));
        print_draw(draws.back());
    }
    std::vector<double> times;
    for (const auto& d : draws)
        times.push_back(d.total);
    const auto worst = std::max_element(draws.begin(), draws.end(),
                                        [](const draw& x, const draw& y) { return x.total < y.total; });
    const auto mended = std::count_if(draws.begin(), draws.end(), [](const draw& d) { return d.mended; });
    std::printf("%zu draws: median %.2f s, worst %.2f s (seed %u), %ld took a mended path\n", draws.size(),
                median(times), worst->total, worst->seed, static_cast<long>(mended));
    return 0;
}

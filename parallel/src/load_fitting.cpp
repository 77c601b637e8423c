// load_fitted_team -- the team size from what /proc/stat says the other
// processes use
#include "load_fitting.hpp"
#include "parallel.hpp"
#include "proc_readings.hpp"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

namespace parallel_detail {

namespace {

// What one fit reads: the busy ticks of our CPUs, our own CPU time, when.
struct load_sample {
    std::uint64_t busy_ticks = 0;
    double own_cpu_seconds = 0;
    std::chrono::steady_clock::time_point taken;
};

// The baseline that successive fits share: wanted is the thread count found at construction,
// restored at the end, and last is the reading that the next fit subtracts.
struct fitting_state {
    int wanted = 1;
    int cores = 1;
    std::vector<int> cpus;
    load_sample last;
};

// The fit of the live load_fitted_team of this thread. It sets the team size
// of the thread's own parallel regions (an OpenMP setting of each thread), so
// each thread that opens regions keeps its own.
thread_local std::optional<fitting_state> active_fitting;

} // namespace

int team_for_load(int wanted, int cores, double busy_elsewhere)
{
    if (wanted > cores)
        return wanted;
    // Rounds to the nearest whole core: with 8 cores and 8 wanted, 1.4 busy elsewhere leaves 7
    // threads, 1.5 leaves 6. A negative load, possible because ticks and own CPU time are separate
    // readings, counts as zero.
    const double taken = std::floor(std::max(0.0, busy_elsewhere) + 0.5);
    const double free_cores = static_cast<double>(cores) - taken;
    return static_cast<int>(std::clamp(free_cores, 1.0, static_cast<double>(wanted)));
}

} // namespace parallel_detail

using namespace parallel_detail;

load_fitted_team::load_fitted_team()
{
    // active_ stays false here, so the destructor of a nested object leaves the outer fit alone.
    if (active_fitting)
        return;
    const auto stat = read_file("/proc/stat");
    fitting_state state;
    state.wanted = omp_get_max_threads();
    state.cpus = cpus_of_this_process();
    state.cores = static_cast<int>(state.cpus.size());
    if (!stat || state.cores == 0 || ticks_per_second() <= 0)
        return;
    active_ = true;
    // Every other task that is ready to run now holds a core for a while.
    const unsigned running = running_tasks(*stat);
    // The two counts are read at different moments, so ours may exceed the total; the min keeps
    // the unsigned difference from wrapping.
    const unsigned others = running - std::min(running, own_running_threads());
    omp_set_num_threads(team_for_load(state.wanted, state.cores, others));
    state.last = {busy_ticks(*stat, state.cpus), own_cpu_seconds(), std::chrono::steady_clock::now()};
    active_fitting = std::move(state);
}

load_fitted_team::~load_fitted_team()
{
    if (!active_)
        return;
    // Must precede the reset, which destroys the stored count.
    omp_set_num_threads(active_fitting->wanted);
    active_fitting.reset();
}

void refit_team()
{
    if (!active_fitting)
        return;
    fitting_state* state = &*active_fitting;
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::duration<double> interval = now - state->last.taken;
    // The old sample stays, so frequent calls still add up to a long enough interval.
    if (interval < min_fit_interval)
        return;
    const auto stat = read_file("/proc/stat");
    if (!stat)
        return;
    const load_sample sample{busy_ticks(*stat, state->cpus), own_cpu_seconds(), now};
    const double busy_seconds =
        static_cast<double>(sample.busy_ticks - state->last.busy_ticks) / static_cast<double>(ticks_per_second());
    // For example, 3 s busy, of which 2 s are our own, over 0.5 s means 2 cores used elsewhere.
    const double elsewhere = (busy_seconds - (sample.own_cpu_seconds - state->last.own_cpu_seconds)) / interval.count();
    // Starts from the original count, not the current team, so a shrunken team can grow back.
    omp_set_num_threads(team_for_load(state->wanted, state->cores, elsewhere));
    state->last = sample;
}

// load_fitted_team -- the team size from what /proc/stat says the other
// processes use
#include "load_fitting.hpp"
#include "parallel.hpp"

#include <omp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#if defined(__linux__)
#include <dirent.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>
#endif

namespace parallel_detail {

namespace {

// The unsigned numbers of text, separated by spaces, up to the first that is
// not one.
std::vector<std::uint64_t> numbers_in(std::string_view text)
{
    std::vector<std::uint64_t> numbers;
    for (;;) {
        const auto start = text.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        text.remove_prefix(start);
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc())
            break;
        numbers.push_back(value);
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    }
    return numbers;
}

// Calls f(line) for every line of text.
template <class F>
void for_each_line(std::string_view text, F f)
{
    while (!text.empty()) {
        const auto end = text.find('\n');
        f(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

std::optional<std::string> read_file(const char* path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

// What one fit reads: the busy ticks of our CPUs, our own CPU time, when.
struct load_sample {
    std::uint64_t busy_ticks = 0;
    double own_cpu_seconds = 0;
    std::chrono::steady_clock::time_point taken;
};

struct fitting_state {
    int wanted = 1;
    int cores = 1;
    std::vector<int> cpus;
    load_sample last;
};

// The fit of the live load_fitted_team.
std::optional<fitting_state> active_fitting;

#if defined(__linux__)

std::vector<int> cpus_of_this_process()
{
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cpus.push_back(c);
    return cpus;
}

double own_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Threads of this process in state R (running or ready to run), which
// procs_running counts too.
unsigned own_running_threads()
{
    unsigned running = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/stat";
        const auto stat = read_file(path.c_str());
        if (!stat)
            continue;
        // The state follows the command name, which may itself hold ") ".
        const auto close = stat->rfind(") ");
        if (close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'R')
            ++running;
    }
    closedir(tasks);
    return running;
}

long ticks_per_second() { return sysconf(_SC_CLK_TCK); }

#else

std::vector<int> cpus_of_this_process() { return {}; }
double own_cpu_seconds() { return 0; }
unsigned own_running_threads() { return 0; }
long ticks_per_second() { return 0; }

#endif

} // namespace

std::uint64_t busy_ticks(std::string_view proc_stat, const std::vector<int>& cpus)
{
    std::uint64_t busy = 0;
    for_each_line(proc_stat, [&](std::string_view line) {
        if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9')
            return;
        int cpu = 0;
        const char* digits = line.data() + 3;
        const auto [end, error] = std::from_chars(digits, line.data() + line.size(), cpu);
        if (error != std::errc() || std::find(cpus.begin(), cpus.end(), cpu) == cpus.end())
            return;
        const auto fields = numbers_in(line.substr(static_cast<std::size_t>(end - line.data())));
        // user nice system idle iowait irq softirq steal ...; guest time is
        // already part of user time.
        constexpr std::size_t busy_fields[] = {0, 1, 2, 5, 6, 7};
        for (std::size_t f : busy_fields)
            if (f < fields.size())
                busy += fields[f];
    });
    return busy;
}

unsigned running_tasks(std::string_view proc_stat)
{
    unsigned running = 0;
    constexpr std::string_view key = "procs_running ";
    for_each_line(proc_stat, [&](std::string_view line) {
        if (line.substr(0, key.size()) == key) {
            const auto numbers = numbers_in(line.substr(key.size()));
            if (!numbers.empty())
                running = static_cast<unsigned>(numbers[0]);
        }
    });
    return running;
}

int team_for_load(int wanted, int cores, double busy_elsewhere)
{
    if (wanted > cores)
        return wanted;
    const double taken = std::floor(std::max(0.0, busy_elsewhere) + 0.5);
    const double free_cores = static_cast<double>(cores) - taken;
    return static_cast<int>(std::clamp(free_cores, 1.0, static_cast<double>(wanted)));
}

} // namespace parallel_detail

using namespace parallel_detail;

load_fitted_team::load_fitted_team()
{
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
    const unsigned others = running - std::min(running, own_running_threads());
    omp_set_num_threads(team_for_load(state.wanted, state.cores, others));
    state.last = {busy_ticks(*stat, state.cpus), own_cpu_seconds(), std::chrono::steady_clock::now()};
    active_fitting = std::move(state);
}

load_fitted_team::~load_fitted_team()
{
    if (!active_)
        return;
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
    if (interval < min_fit_interval)
        return;
    const auto stat = read_file("/proc/stat");
    if (!stat)
        return;
    const load_sample sample{busy_ticks(*stat, state->cpus), own_cpu_seconds(), now};
    const double busy_seconds =
        static_cast<double>(sample.busy_ticks - state->last.busy_ticks) / static_cast<double>(ticks_per_second());
    const double elsewhere = (busy_seconds - (sample.own_cpu_seconds - state->last.own_cpu_seconds)) / interval.count();
    omp_set_num_threads(team_for_load(state->wanted, state->cores, elsewhere));
    state->last = sample;
}

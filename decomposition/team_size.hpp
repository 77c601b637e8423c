// The team of the decomposition's parallel regions, fitted to the cores that
// other processes leave free.
//
// Each step of the kernels waits for the slowest thread of the team. With a
// team as large as the machine and another process keeping a core busy, one
// thread shares that core at every step and the whole team runs at its speed:
// several times the idle time. A team of the free cores runs at their full
// speed instead. Every result is the same for every team size, so only the
// time depends on the choice.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace decomposition_detail {

// The ticks that the listed CPUs spent busy (user, nice, system, irq, softirq
// and steal time) according to the text of /proc/stat; a CPU it does not list
// counts nothing.
std::uint64_t busy_ticks(std::string_view proc_stat, const std::vector<int>& cpus);

// The count after "procs_running" in the text of /proc/stat, 0 without one.
unsigned running_tasks(std::string_view proc_stat);

// The team for a machine of `cores` cores on which other processes keep
// `busy_elsewhere` cores busy on average: the cores they leave free, at most
// `wanted` and at least one. Less than half a core counts as free: the
// readings of an idle machine stay below that. A `wanted` larger than the
// machine is taken as a deliberate choice and kept.
int team_for_load(int wanted, int cores, double busy_elsewhere);

// While it lives, the parallel regions that follow run with the team that
// fits the load, at most omp_get_max_threads() at construction, which it
// puts back on destruction. The first team fits the processes running at
// construction; refit_team() fits the team again to the CPU time that other
// processes used since the last fit. Objects created while one lives change
// nothing.
class load_fitted_team {
public:
    load_fitted_team();
    ~load_fitted_team();
    load_fitted_team(const load_fitted_team&) = delete;
    load_fitted_team& operator=(const load_fitted_team&) = delete;

private:
    bool active_ = false;
};

// Between two stretches of parallel work: fits the team again when the last
// fit is at least min_fit_interval old (a shorter interval would measure the
// tick counts' rounding). Does nothing without a live load_fitted_team.
void refit_team();

inline constexpr std::chrono::milliseconds min_fit_interval{300};

} // namespace decomposition_detail

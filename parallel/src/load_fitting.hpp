// Internals of load_fitted_team: what it reads in /proc/stat and the rule that
// turns the load into a team size.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace parallel_detail {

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

} // namespace parallel_detail

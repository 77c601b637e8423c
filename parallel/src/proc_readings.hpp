// What the load fitting reads from /proc and the process itself: the busy
// ticks and the ready tasks of /proc/stat, the CPUs and CPU time of this
// process and its threads that are ready to run. Outside Linux the readings of
// the process are empty or zero, and the load fitting then does nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parallel_detail {

// The whole text of a file, or nothing when it cannot be read.
std::optional<std::string> read_file(const char* path);

// The ticks that the listed CPUs spent busy (user, nice, system, irq, softirq
// and steal time) according to the text of /proc/stat; a CPU it does not list
// counts nothing.
std::uint64_t busy_ticks(std::string_view proc_stat, const std::vector<int>& cpus);

// The count after "procs_running" in the text of /proc/stat, 0 without one.
unsigned running_tasks(std::string_view proc_stat);

// The CPUs this process may run on.
std::vector<int> cpus_of_this_process();

// The CPU time of this process so far.
double own_cpu_seconds();

// Threads of this process in state R (running or ready to run), which
// procs_running counts too.
unsigned own_running_threads();

// The unit of the tick counts of /proc/stat; 0 where it is unknown.
long ticks_per_second();

} // namespace parallel_detail

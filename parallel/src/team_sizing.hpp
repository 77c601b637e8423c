// Internals of team_for_steps: the choice of a team from the costs it is given.
#pragma once

#include <cstdint>
#include <functional>

namespace parallel_detail {

// The smallest team of 1 ... max_team whose time per step,
// ceil(units / T) * unit_seconds + barriers * barrier_seconds(T), is within
// 3 % of the least: a smaller team of about the same speed leaves cores free
// and has fewer threads to wait for when one of them is late.
int fastest_team(std::uint64_t units, double unit_seconds, unsigned barriers, int max_team,
                 const std::function<double(int)>& barrier_seconds);

// Seconds of one barrier of `threads` threads, on a line through the costs
// measured for two threads and for `largest` threads (measured on the first
// call for that largest team); 0 for a single thread. The first call also
// measures the wake-up latency that the barriers spin for. Outside parallel
// regions only.
double barrier_seconds(int threads, int largest);

} // namespace parallel_detail

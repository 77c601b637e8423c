// Internals of load_fitted_team: the rule that turns the load into a team size
// (what it reads is in proc_readings.hpp).
#pragma once

#include <cstdint>

namespace parallel_detail {

// The team for a machine of `cores` cores on which other processes keep
// `busy_elsewhere` cores busy on average: the cores they leave free, at most
// `wanted` and at least one. Less than half a core counts as free: the
// readings of an idle machine stay below that. A `wanted` larger than the
// machine is taken as a deliberate choice and kept.
int team_for_load(int wanted, int cores, double busy_elsewhere);

} // namespace parallel_detail

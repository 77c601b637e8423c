// Internals of team_barrier: the measurement behind its spin time.
#pragma once

namespace parallel_detail {

// Measures what a futex wake-up takes here, for the spin time of every
// team_barrier; measured_wake_up_latency() does it once.
void measure_wake_up_latency();

} // namespace parallel_detail

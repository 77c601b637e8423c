// The work teams that run the kernels' steps fastest, from the cost of a
// 4096-bit multiply-add on the path the kernels take, measured once per path
// and process. Called outside parallel regions, from any thread.
#pragma once

#include <cstdint>

namespace linalg_detail {

// The seconds of one 4096-bit multiply-add on the calling thread on the path
// the kernels take: eight at a time by lane_products where lane_kernels_in_use,
// else scalar_ops::multiply_add; on operands with full significands as they
// are after a few passes: the median of `loops` timed loops of about
// `operations` each. The kernels' team sizing and the phase benchmark both
// time with it; the choice of a product path in numbers/ times the products
// alone and keeps its own timing.
double measure_multiply_add_seconds(std::uint64_t operations, int loops);

// measure_multiply_add_seconds on the first call for the path in use, the
// same value on every later one.
double multiply_add_seconds();

// The teams whose steps finish fastest for an order n (team_for_steps), for
// the work_team of a region:
//  - matrix-vector passes: n^2 products and one barrier a pass;
//  - an elimination of order n: a step of average size, (n - 1) n / 2 cells,
//    and one barrier.
// A step of fewer than smallest_shared_step products runs on one thread,
// without measuring any cost, unless the costs have been measured already.
int team_for_matrix_vector_passes(std::uint64_t n);
int team_for_elimination(std::uint64_t n);

// Below this many units a step runs on one thread unless the costs are known
// already: a step so small that a barrier and the cache misses of a shared
// step cost about as much as they save, and where measuring the costs at the
// start of a run would cost more than any team could save.
inline constexpr std::uint64_t smallest_shared_step = 256;

// Whether a kernel of a decomposition of order n may share its steps: its
// largest steps, the passes of n^2 products, reach smallest_shared_step.
// Below that every kernel runs on one thread, and no team needs fitting to
// the load.
inline bool steps_shared_at_order(std::uint64_t n) { return n * n >= smallest_shared_step; }

} // namespace linalg_detail

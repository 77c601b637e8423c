// Wall time of the stages of a decomposition, for the benchmarks. Nothing is
// measured unless the decomposition's context names a profile: each timed
// scope then costs one test of a null pointer.
#pragma once

#include <omp.h>

#include <array>
#include <cstddef>

namespace decomposition_detail {

enum class phase : std::size_t {
    power_iteration,  // matrix-vector passes of every level, fallback included
    refinement,       // the refinement of each eigenvalue to working precision
    deflation,        // null vector, the two factor products, the trailing block
    eigenvectors,     // the solves of the deepest level and the normalisation
    assembly,         // A^T A, then V, S and U = (A V) S^-1
};

inline constexpr std::size_t phase_count = 5;

// Seconds per phase, summed over every timed scope that names the profile.
struct phase_profile {
    std::array<double, phase_count> seconds{};

    double& operator[](phase p) { return seconds[static_cast<std::size_t>(p)]; }
    double operator[](phase p) const { return seconds[static_cast<std::size_t>(p)]; }
};

// Adds the wall time of its scope to one phase of *sink, unless sink is
// nullptr. On the decomposition's calling thread, outside parallel regions.
class phase_timer {
public:
    phase_timer(phase_profile* sink, phase p)
        : sink_(sink), phase_(p), start_(sink_ ? omp_get_wtime() : 0.0)
    {
    }
    ~phase_timer()
    {
        if (sink_)
            (*sink_)[phase_] += omp_get_wtime() - start_;
    }
    phase_timer(const phase_timer&) = delete;
    phase_timer& operator=(const phase_timer&) = delete;

private:
    phase_profile* sink_;
    phase phase_;
    double start_;
};

} // namespace decomposition_detail

// The power iteration of a level on its matrix scaled by a power of two where
// its magnitude would make the absolute tolerances meaningless.
#pragma once

#include "linalg.hpp"
#include "power_iteration.hpp"

#include <cstdint>

namespace decomposition_detail {

struct decomposition_context;

// max |m[i][j]|, +0 for an empty matrix.
hp_float largest_magnitude(const hp_matrix& m);

// The dominant eigenvalue of a level by find_dominant_eigenvalue, on the
// matrix multiplied by the power of two that brings its largest magnitude
// into [1/2, 1) when that lies outside 2^-32 ... 2^32 but above 2^-3900 of the
// top level's (level 0 records it in the context); the value is multiplied
// back. The shift is exact, and a level inside the range keeps its bits.
inline constexpr long level_scale_free_exponent = 32;
inline constexpr int level_noise_exponent = -3900;
eigenvalue_search dominant_eigenvalue_of_level(const hp_matrix& matrix, std::uint64_t level,
                                               decomposition_context& context);

} // namespace decomposition_detail

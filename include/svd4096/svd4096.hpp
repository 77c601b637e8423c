// svd4096: the singular value decomposition a = u s v^T in 4096-bit binary
// floating point, as a library. Include this header, link svd4096::svd4096
// (CMake: find_package(svd4096 CONFIG REQUIRED)) or `pkg-config svd4096`.
// The declarations and what a caller may rely on are in decomposition.hpp
// (the decomposition) and linalg.hpp and numbers.hpp (the number and matrix
// types); this header names them in namespace svd4096.
#pragma once

#include "decomposition.hpp"

namespace svd4096 {

// Each public name of the headers above, one line each.
using ::hp_float;
using ::hp_vector;
using ::hp_matrix;
using ::compute_svd;
using ::svd_quality;
using ::svd_phase;
using ::svd_progress;
using ::svd_progress_observer;
using ::svd_memory_estimate;
using ::svd_options;
using ::svd_method;
using ::svd_fallback;
using ::random_sequence;

} // namespace svd4096

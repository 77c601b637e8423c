// Internals of compute_evd, for its tests and the phase benchmark: the record
// of how each level found its eigenvalue.
#pragma once

#include "power_iteration.hpp"

#include <vector>

namespace decomposition_detail {

// When set, compute_evd appends the search of every level, top level first.
void set_level_observer(std::vector<eigenvalue_search>* sink);
std::vector<eigenvalue_search>* level_observer();

} // namespace decomposition_detail

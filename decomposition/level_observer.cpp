// set_level_observer, level_observer -- where compute_evd records its levels
#include "level_observer.hpp"

namespace decomposition_detail {

namespace {

std::vector<eigenvalue_search>* observer = nullptr;

} // namespace

void set_level_observer(std::vector<eigenvalue_search>* sink) { observer = sink; }

std::vector<eigenvalue_search>* level_observer() { return observer; }

} // namespace decomposition_detail

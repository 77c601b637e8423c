// A team of a chosen size for the kernels of one test scope: the OpenMP cap
// and the team that the kernels' team sizing returns, both restored at the end.
#pragma once

#include "parallel.hpp"
#include "thread_count.hpp"

#include <omp.h>

#include <vector>

// A region of n threads whose kernels run their steps on a work team of all n,
// where the measured costs might choose fewer (one thread for the smallest
// orders, whatever the cap).
class forced_team {
public:
    explicit forced_team(int n) : threads_(n) { force_team_size(n); }
    ~forced_team() { force_team_size(0); }
    forced_team(const forced_team&) = delete;
    forced_team& operator=(const forced_team&) = delete;

private:
    thread_count threads_;
};

// The team sizes that every-team tests run: one thread, the smallest teams
// that split a step unevenly, and the whole machine.
inline std::vector<int> every_team_size()
{
    std::vector<int> sizes{1, 2, 3};
    if (omp_get_num_procs() > 3)
        sizes.push_back(omp_get_num_procs());
    return sizes;
}

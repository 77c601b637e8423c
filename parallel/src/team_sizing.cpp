// team_for_steps -- the team that finishes a step of given work fastest, from
// the measured cost of a barrier
#include "team_sizing.hpp"
#include "parallel.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace parallel_detail {

namespace {

// The time between two successive barrier releases of a team of `threads`
// threads with no work between them, after a few rounds that wake the team
// and settle the spinning: the eighth shortest of the rounds. Rounds in which
// another process held one of the cores take milliseconds; they measure the
// load, which the load fitting answers, not the barrier.
double measure_barrier_seconds(int threads)
{
    constexpr int warm_up = 16;
    constexpr int rounds = 64;
    std::vector<double> intervals;
    intervals.reserve(rounds);
    team_barrier barrier;
#pragma omp parallel num_threads(threads)
    {
        double last = omp_get_wtime();
        for (int r = 0; r < warm_up + rounds; ++r) {
            barrier.wait();
            if (omp_get_thread_num() == 0) {
                const double now = omp_get_wtime();
                if (r >= warm_up)
                    intervals.push_back(now - last);
                last = now;
            }
        }
    }
    if (intervals.empty())
        return 0;
    const auto low = intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 8);
    std::nth_element(intervals.begin(), low, intervals.end());
    return *low;
}

// Measured once per largest team: the load fitting changes it rarely.
struct barrier_costs {
    double pair = 0;
    double largest = 0;
};

barrier_costs measured_barrier_costs(int largest)
{
    measured_wake_up_latency();
    // Threads that size teams at once measure each size once, one at a time.
    static std::mutex measuring;
    static std::map<int, barrier_costs> costs;
    const std::lock_guard<std::mutex> lock(measuring);
    auto found = costs.find(largest);
    if (found == costs.end()) {
        barrier_costs c;
        c.pair = measure_barrier_seconds(2);
        c.largest = largest > 2 ? measure_barrier_seconds(largest) : c.pair;
        found = costs.emplace(largest, c).first;
    }
    return found->second;
}

} // namespace

int fastest_team(std::uint64_t units, double unit_seconds, unsigned barriers, int max_team,
                 const std::function<double(int)>& barrier_seconds)
{
    const int largest = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(max_team, 1)),
                                                                 std::max<std::uint64_t>(units, 1)));
    std::vector<double> time(static_cast<std::size_t>(largest) + 1);
    double best = 0;
    for (int t = 1; t <= largest; ++t) {
        const auto per_thread = static_cast<double>((units + static_cast<std::uint64_t>(t) - 1) / static_cast<std::uint64_t>(t));
        time[static_cast<std::size_t>(t)] = per_thread * unit_seconds + barriers * barrier_seconds(t);
        if (t == 1 || time[static_cast<std::size_t>(t)] < best)
            best = time[static_cast<std::size_t>(t)];
    }
    for (int t = 1; t <= largest; ++t)
        if (time[static_cast<std::size_t>(t)] <= best * 1.03)
            return t;
    return largest;
}

double barrier_seconds(int threads, int largest)
{
    if (threads <= 1 || largest <= 1)
        return 0;
    const barrier_costs c = measured_barrier_costs(largest);
    if (largest <= 2)
        return c.pair * threads / 2;
    // Every arrival passes the count's cache line on: about linear in the team.
    return c.pair + (c.largest - c.pair) * (threads - 2) / (largest - 2);
}

} // namespace parallel_detail

namespace {

// A setting of the thread that sizes its teams, as its OpenMP settings are.
thread_local int forced_size = 0;

} // namespace

void force_team_size(int size) { forced_size = size < 0 ? 0 : size; }

int forced_team_size() { return forced_size; }

int team_for_steps(std::uint64_t units, double unit_seconds, unsigned barriers)
{
    const int max_team = omp_get_max_threads();
    if (forced_size > 0)
        return std::min(forced_size, std::max(max_team, 1));
    if (max_team <= 1)
        return 1;
    return parallel_detail::fastest_team(units, unit_seconds, barriers, max_team,
                                         [max_team](int t) { return parallel_detail::barrier_seconds(t, max_team); });
}

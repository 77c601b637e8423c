// team_barrier -- a barrier that spins as long as a sleep would cost more,
// with the wake-up latency measured as the process runs
#include "parallel.hpp"
#include "team_barrier.hpp"

#include <algorithm>
#include <climits>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

using clock_type = std::chrono::steady_clock;

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count();
}

// Sleeps while word holds value; wakes on wake_all or spuriously. On Linux the
// futex itself: std::atomic::wait first spins and calls sched_yield, which
// hands the core to whatever else runs there.
void sleep_while(std::atomic<std::uint32_t>& word, std::uint32_t value)
{
#if defined(__linux__)
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
#else
    word.wait(value, std::memory_order_seq_cst);
#endif
}

void wake_all(std::atomic<std::uint32_t>& word)
{
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#else
    word.notify_all();
#endif
}

// Until the first measurement: about what a futex wake-up takes on a virtual
// machine.
constexpr std::int64_t initial_wake_up_ns = 200'000;

// A spin shorter than this gains nothing over a sleep on any machine.
constexpr std::int64_t shortest_spin_ns = 20'000;
constexpr std::int64_t longest_spin_ns = std::chrono::nanoseconds(longest_useful_spin).count();

std::atomic<std::int64_t> wake_up_ns{initial_wake_up_ns};
std::atomic<std::int64_t> injected_delay_ns{0};

// Wake-ups slower than this are taken for a loaded machine's, not for the
// idle machine's that the spinning has to outlast.
constexpr std::int64_t slowest_wake_up_ns = 500'000;

std::int64_t spin_budget_ns(std::int64_t step_ns)
{
    const std::int64_t wake_up = std::min(wake_up_ns.load(std::memory_order_relaxed), slowest_wake_up_ns);
    return std::clamp(2 * step_ns + 3 * wake_up, shortest_spin_ns, longest_spin_ns);
}

// The step time that the spinning allows for: follows a shorter step at once
// and a longer one by a sixteenth, so that the long steps of a thread that
// lost its core for a while do not lengthen the spinning, which would keep
// the cores from that thread.
std::int64_t next_step_estimate(std::int64_t estimate, std::int64_t step)
{
    if (estimate == 0 || step <= estimate)
        return step;
    return estimate + (step - estimate) / 16;
}

void busy_wait_until(std::int64_t deadline_ns)
{
    while (now_ns() < deadline_ns)
        spin_pause();
}

// The sleep of a barrier: until word no longer holds value, then the injected
// delay.
void sleep_until_changed(std::atomic<std::uint32_t>& word, std::uint32_t value)
{
    while (word.load(std::memory_order_seq_cst) == value)
        sleep_while(word, value);
    if (const std::int64_t delay = injected_delay_ns.load(std::memory_order_relaxed))
        busy_wait_until(now_ns() + delay);
}

// The median time from a wake-up call to the resumption of the sleeper, over
// sleeps that follow idle gaps of 0.3 and 1 ms: after such gaps a virtual
// machine's core may have gone to a deep sleep state, and it is the late
// wake-ups that the spinning has to cover.
std::int64_t measure_wake_up_ns()
{
    constexpr int samples = 5;
    constexpr std::int64_t gaps_ns[] = {300'000, 1'000'000};
    std::atomic<std::uint32_t> word{0};
    std::atomic<std::int64_t> woken_at{0};
    std::int64_t latencies[samples] = {};
#pragma omp parallel num_threads(2)
    {
        if (omp_get_num_threads() == 2) {
            for (std::uint32_t k = 0; k < samples; ++k) {
                if (omp_get_thread_num() == 1) {
                    sleep_until_changed(word, k);
                    woken_at.store(now_ns(), std::memory_order_release);
                } else {
                    busy_wait_until(now_ns() + gaps_ns[k % 2]);
                    const std::int64_t released = now_ns();
                    word.store(k + 1, std::memory_order_seq_cst);
                    wake_all(word);
                    std::int64_t woken = 0;
                    spin_until([&] { return (woken = woken_at.load(std::memory_order_acquire)) >= released; });
                    latencies[k] = woken - released;
                }
#pragma omp barrier
            }
        }
    }
    std::sort(latencies, latencies + samples);
    return latencies[samples / 2];
}

} // namespace

namespace parallel_detail {

void measure_wake_up_latency()
{
    if (omp_get_num_procs() >= 2)
        wake_up_ns.store(measure_wake_up_ns(), std::memory_order_relaxed);
}

} // namespace parallel_detail

std::chrono::nanoseconds measured_wake_up_latency()
{
    static const bool measured = (parallel_detail::measure_wake_up_latency(), true);
    (void)measured;
    return std::chrono::nanoseconds(wake_up_ns.load(std::memory_order_relaxed));
}

void set_wake_up_delay(std::chrono::microseconds delay)
{
    injected_delay_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count(),
                            std::memory_order_relaxed);
    parallel_detail::measure_wake_up_latency();
}

void team_barrier::wait()
{
    const int region = omp_get_num_threads();
    const auto size = static_cast<std::uint32_t>(participants_ < region ? participants_ : region);
    if (size == 1)
        return;
    // Read before arriving: the generation cannot move on until this thread
    // has arrived.
    const std::uint32_t generation = generation_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == size) {
        // The others wait for the new generation, so none arrives again
        // before the count is reset.
        arrived_.store(0, std::memory_order_relaxed);
        const std::int64_t now = now_ns();
        const std::int64_t previous = released_at_ns_.load(std::memory_order_relaxed);
        if (previous != 0)
            step_ns_.store(next_step_estimate(step_ns_.load(std::memory_order_relaxed), now - previous),
                           std::memory_order_relaxed);
        released_at_ns_.store(now, std::memory_order_relaxed);
        generation_.store(generation + 1, std::memory_order_seq_cst);
        // A sleeper counts itself before its last look at the generation, so
        // either it sees the new one or it is counted here.
        if (sleepers_.load(std::memory_order_seq_cst) != 0)
            wake_all(generation_);
        return;
    }
    // Spinning threads of a team larger than the cores would take the cores
    // from the threads that still have work.
    static const auto cores = static_cast<std::uint32_t>(omp_get_num_procs());
    if (size > cores)
        return sleep(generation);
    // A wait longer than the spinning allows means another process holds a
    // core of the team; while it does, the next waits hand their cores over
    // soon. A wait that a late sleeper causes stays within the budget, so
    // this cannot make the team sleep step after step on an idle machine.
    thread_local bool after_long_wait = false;
    const std::int64_t budget =
        after_long_wait ? shortest_spin_ns : spin_budget_ns(step_ns_.load(std::memory_order_relaxed));
    const std::int64_t arrival = now_ns();
    if (released_while_spinning(generation, budget)) {
        after_long_wait = false;
        return;
    }
    sleep(generation);
    // The release time stays until this thread arrives at the next step.
    after_long_wait = released_at_ns_.load(std::memory_order_relaxed) - arrival >
                      spin_budget_ns(step_ns_.load(std::memory_order_relaxed));
}

void team_barrier::sleep(std::uint32_t generation)
{
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    sleep_until_changed(generation_, generation);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
}

// Whether the barrier released this thread's generation within the budget.
bool team_barrier::released_while_spinning(std::uint32_t generation, std::int64_t budget_ns) const
{
    return spin_until([&] { return generation_.load(std::memory_order_acquire) != generation; },
                      std::chrono::nanoseconds(budget_ns), after_spinning::give_up);
}

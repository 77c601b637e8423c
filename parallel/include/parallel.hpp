// Teams of OpenMP threads for kernels that keep one parallel region across
// many dependent steps: a barrier that adapts to what a wake-up costs on this
// machine, the static blocks of a loop, the team fitted to the cores other
// processes leave free, and the team sized to the work of a step.
//
// Every result of the kernels built on these is the same for every team size;
// only the time depends on the choices made here.
#pragma once

#include <omp.h>

#include <atomic>
#include <climits>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

// The processor's hint that the calling thread spins: it lets a sibling
// hardware thread run and saves power while the loop waits.
inline void spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A wait for another member of a team that outlasts this is a wait for a
// thread that has lost its core to another process: spinning on would keep a
// core from it.
inline constexpr std::chrono::milliseconds longest_useful_spin{5};

// What spin_until does once its spinning budget is spent.
enum class after_spinning {
    yield,   // looks on, handing its core to any other ready thread between looks
    give_up, // returns false, for a caller that sleeps instead
};

// Waits until done() holds, with spin_pause() between looks, for at most
// `budget`; then, by `then`, yields its core between looks until done() holds,
// or returns false. True when done() holds. done() is called often; it should
// be a load of an atomic, acquiring what the awaited thread published.
template <class Done>
bool spin_until(Done&& done, std::chrono::nanoseconds budget = longest_useful_spin,
                after_spinning then = after_spinning::yield)
{
    // Reading the clock costs more than a look; it is read every few looks.
    constexpr int looks_per_reading = 32;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (;;) {
        for (int k = 0; k < looks_per_reading; ++k) {
            if (done())
                return true;
            spin_pause();
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    if (then == after_spinning::give_up)
        return false;
    while (!done())
        std::this_thread::yield();
    return true;
}

// Blocks until every participant has called wait() as often as the caller;
// whatever a thread wrote before its call is visible to every thread after it
// returns. The participants are the first `participants` threads of the
// innermost parallel region (all of them by default); each calls it, or none.
//
// A waiting thread spins while sleeping would cost more than waiting awake:
// for twice the duration of the team's recent steps plus three times the
// wake-up latency measured on this machine, at most 0.5 ms of it (a sleeper
// that wakes late makes the others wait that much longer at the next step,
// and they must not fall asleep for it in turn). Longer waits happen when a thread of the team
// has lost its core to another process; the waiting threads then sleep, so
// their cores can take it, and after such a wait a thread spins only briefly
// until a wait ends within the budget again. A team larger than the cores of
// the process never spins.
class team_barrier {
public:
    explicit team_barrier(int participants = INT_MAX) : participants_(participants) {}

    void wait();

private:
    bool released_while_spinning(std::uint32_t generation, std::int64_t budget_ns) const;
    void sleep(std::uint32_t generation);

    int participants_;

    // On separate cache lines: every arrival writes the count, while the
    // waiting threads read the generation and the release time.
    alignas(64) std::atomic<std::uint32_t> arrived_{0};
    alignas(64) std::atomic<std::uint32_t> generation_{0};
    std::atomic<std::int64_t> released_at_ns_{0};
    std::atomic<std::int64_t> step_ns_{0}; // the time between releases, as the spinning estimates it
    alignas(64) std::atomic<std::uint32_t> sleepers_{0};
};

// The latency from waking a sleeping thread to its resumption that the
// barriers spin for: the median over a few sleeps after idle gaps, measured
// on the first call (a few sleeps) or of team_for_steps. Outside parallel
// regions only.
std::chrono::nanoseconds measured_wake_up_latency();

// For tests and benchmarks: every sleep of a barrier is followed by a busy
// wait of `delay`, as on a machine whose wake-ups are that slow, and the
// latency is measured again. Zero (the default) turns it off. Outside
// parallel regions only.
void set_wake_up_delay(std::chrono::microseconds delay);


// [begin, end) of the iterations 0 ... count - 1 that schedule(static) without
// a chunk size gives thread `thread` of `threads`: contiguous blocks, the
// first count % threads of them one iteration longer.
struct static_block {
    std::uint64_t begin;
    std::uint64_t end;

    static_block(std::uint64_t count, std::uint64_t thread, std::uint64_t threads)
    {
        const std::uint64_t q = count / threads;
        const std::uint64_t r = count % threads;
        if (thread < r) {
            begin = thread * (q + 1);
            end = begin + q + 1;
        } else {
            begin = thread * q + r;
            end = begin + q;
        }
    }

    // The block of the calling thread in the current team.
    static static_block of_this_thread(std::uint64_t count)
    {
        return static_block(count, static_cast<std::uint64_t>(omp_get_thread_num()),
                            static_cast<std::uint64_t>(omp_get_num_threads()));
    }
};

// The threads of a parallel region that share the steps of a kernel: the first
// size() of them, with a barrier of their own. A region always has the
// default team: changing the size of the OpenMP runtime's team between two
// regions costs more than many small steps, so a kernel whose steps are too
// small for the whole team runs on part of it, and the other threads leave the
// region at once. Made outside the region, used by every thread inside it.
class work_team {
public:
    explicit work_team(int size = INT_MAX);

    // In the region: the members, at most its number of threads.
    int size() const
    {
        const int region = omp_get_num_threads();
        return region < wanted_ ? region : wanted_;
    }
    bool has_this_thread() const { return omp_get_thread_num() < size(); }
    // Outside the region: the size it will have in a region at least that
    // large. A team of one needs no parallel region at all.
    int planned_size() const { return wanted_; }
    int thread() const { return omp_get_thread_num(); }

    // The calling member's block of count iterations, as schedule(static)
    // would give it in a region of size() threads.
    static_block block(std::uint64_t count) const;

    // Calls body(begin, end) for blocks of the iterations 0 ... count - 1 of
    // one step until the step has none left; each block is about a
    // 2 size()-th of what remains. Whichever member asks first takes the next
    // block, so a member whose core runs slower (as a virtual machine's may
    // while its host is busy) takes fewer, where even blocks would make every
    // step wait for it. Every member calls it for
    // every step, with the same counts in the same order; the steps that
    // depend on each other still need a wait() between them.
    template <class Body>
    void share(std::uint64_t count, Body&& body);

    // Every member, or none.
    void wait() { barrier_.wait(); }

private:
    int wanted_;
    team_barrier barrier_;
    // The iterations taken so far, over all steps.
    alignas(64) std::atomic<std::uint64_t> taken_{0};
    // Where the current step of each member begins in that count.
    struct alignas(64) cursor {
        std::uint64_t step_begin = 0;
    };
    std::unique_ptr<cursor[]> cursors_;
};

inline work_team::work_team(int size)
    : wanted_(size < 1 ? 1 : size), barrier_(wanted_)
{
    // No region is larger than omp_get_max_threads() now.
    if (omp_get_max_threads() < wanted_)
        wanted_ = omp_get_max_threads() < 1 ? 1 : omp_get_max_threads();
    cursors_ = std::make_unique<cursor[]>(static_cast<std::size_t>(wanted_));
}

inline static_block work_team::block(std::uint64_t count) const
{
    return static_block(count, static_cast<std::uint64_t>(thread()), static_cast<std::uint64_t>(size()));
}

template <class Body>
void work_team::share(std::uint64_t count, Body&& body)
{
    std::uint64_t& begin = cursors_[static_cast<std::size_t>(thread())].step_begin;
    const std::uint64_t end = begin + count;
    const auto parts = static_cast<std::uint64_t>(2 * size());
    std::uint64_t next = taken_.load(std::memory_order_relaxed);
    for (;;) {
        if (next >= end)
            break;
        const std::uint64_t left = end - next;
        const std::uint64_t take = left / parts > 1 ? left / parts : 1;
        if (taken_.compare_exchange_weak(next, next + take, std::memory_order_relaxed)) {
            body(next - begin, next - begin + take);
            next += take;
        }
    }
    begin = end;
}

// The team that runs steps of `units` equal, independent units of work
// fastest, each unit taking `unit_seconds` on one thread and each step ending
// in `barriers` barriers: the smallest team within 3 % of the least
// ceil(units / T) * unit_seconds + barriers * (cost of a barrier of T threads),
// over 1 ... omp_get_max_threads(). The cost of a barrier is measured on first
// use. For the work_team of the region that runs the steps; called outside
// parallel regions.
int team_for_steps(std::uint64_t units, double unit_seconds, unsigned barriers);

// For tests: while `size` is not zero, team_for_steps gives that many threads
// (at most omp_get_max_threads()) whatever the work, so that a kernel can be
// run by every team size at every order, also where the measured costs would
// choose one thread. Zero, the default, goes back to the measured costs.
// Outside parallel regions only.
void force_team_size(int size);

// The size force_team_size set, 0 for none.
int forced_team_size();

// While it lives, the parallel regions that the constructing thread starts run
// with the team that fits the load, at most omp_get_max_threads() at
// construction, which it puts back on destruction. The first team fits the
// processes running at construction; refit_team() fits the team again to the
// CPU time that other processes used since the last fit. Objects created on
// the same thread while one lives change nothing; each thread has its own fit.
//
// Each step of a kernel waits for the slowest thread of its team. With a team
// as large as the machine and another process keeping a core busy, one thread
// shares that core at every step and the whole team runs at its speed; a team
// of the free cores runs at their full speed instead.
class load_fitted_team {
public:
    load_fitted_team();
    ~load_fitted_team();
    load_fitted_team(const load_fitted_team&) = delete;
    load_fitted_team& operator=(const load_fitted_team&) = delete;

private:
    bool active_ = false;
};

// Between two stretches of parallel work: fits the calling thread's team again
// when the last fit is at least min_fit_interval old (a shorter interval would
// measure the tick counts' rounding). Does nothing without a live
// load_fitted_team of the calling thread.
void refit_team();

inline constexpr std::chrono::milliseconds min_fit_interval{300};

// Synchronisation for loops that keep one parallel region across many
// dependent steps: a barrier for the current OpenMP team, and the block of a
// loop that schedule(static) gives each thread.
//
// OpenMP's own barrier spins for a long time before it sleeps. While another
// process runs, one thread of a team as large as the machine shares its core,
// and the rest of the team then spins until that thread gets a time slice, at
// every step. This barrier spins only for about as long as the threads of an
// unloaded step take to arrive, then sleeps in the kernel: the waiting threads
// hand their cores back, so the thread that lost its core gets one, and
// threads that sleep are the ones the scheduler runs first when they wake.
#pragma once

#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include <climits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace team_detail {

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Sleeps while word holds value; wakes on wake_all or spuriously. On Linux the
// futex itself: std::atomic::wait first spins and calls sched_yield, which
// hands the core to whatever else runs there, and that is the wait to avoid.
inline void sleep_while(std::atomic<std::uint32_t>& word, std::uint32_t value)
{
#if defined(__linux__)
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
#else
    word.wait(value, std::memory_order_seq_cst);
#endif
}

inline void wake_all(std::atomic<std::uint32_t>& word)
{
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
#else
    word.notify_all();
#endif
}

} // namespace team_detail

class team_barrier {
public:
    // The longest a waiting thread spins before it sleeps: about as long as
    // the threads of an unloaded step take to arrive after the first, where
    // a sleep and a wake-up would cost more than the wait.
    static constexpr std::chrono::microseconds spin_time{150};

    // Blocks until every thread of the current team has called wait() as
    // often as the caller. Whatever a thread wrote before its call is visible
    // to every thread after it returns. Called by all threads of the
    // innermost parallel region, or by none.
    //
    // A thread spins only when its previous wait, at any team_barrier, ended
    // within spin_time. While another process holds a core, one thread of the
    // team waits for a core at every step and the others wait for it longer
    // than that; they then sleep at once, and the first of them to arrive
    // hands its core to the waiting thread instead of spinning on it.
    void wait()
    {
        const auto size = static_cast<std::uint32_t>(omp_get_num_threads());
        if (size == 1)
            return;
        const clock::rep arrival = clock::now().time_since_epoch().count();
        // Read before arriving: the generation cannot move on until this
        // thread has arrived.
        const std::uint32_t generation = generation_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == size) {
            // The others wait for the new generation, so none arrives again
            // before the count is reset.
            arrived_.store(0, std::memory_order_relaxed);
            released_at_.store(clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            generation_.store(generation + 1, std::memory_order_seq_cst);
            // A sleeper counts itself before its last look at the generation,
            // so either it sees the new one or it is counted here.
            if (sleepers_.load(std::memory_order_seq_cst) != 0)
                team_detail::wake_all(generation_);
            return;
        }
        thread_local bool spin_first = true;
        if (spin_first && spin(generation))
            return;
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        while (generation_.load(std::memory_order_seq_cst) == generation)
            team_detail::sleep_while(generation_, generation);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
        const clock::duration waited(released_at_.load(std::memory_order_relaxed) - arrival);
        spin_first = waited < spin_time;
    }

private:
    using clock = std::chrono::steady_clock;

    // True when the generation moved on within spin_time.
    bool spin(std::uint32_t generation) const
    {
        const auto start = clock::now();
        for (;;) {
            for (int k = 0; k < 32; ++k) {
                if (generation_.load(std::memory_order_acquire) != generation)
                    return true;
                team_detail::cpu_relax();
            }
            if (clock::now() - start >= spin_time)
                return false;
        }
    }

    // On separate cache lines: every arrival writes the count, while the
    // waiting threads read the generation and the release time.
    alignas(64) std::atomic<std::uint32_t> arrived_{0};
    alignas(64) std::atomic<std::uint32_t> generation_{0};
    std::atomic<clock::rep> released_at_{0};
    alignas(64) std::atomic<std::uint32_t> sleepers_{0};
};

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

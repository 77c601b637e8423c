// The team fitted to the load: the size rule, and a live fit beside a process
// that keeps a core busy.
#include "load_fitting.hpp"
#include "parallel.hpp"
#include "thread_count.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <csignal>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace parallel_detail;

TEST(TeamForLoad, LeavesTheCoresThatOthersKeepBusy)
{
    // The expected team is the cores less the busy ones rounded to the nearest whole, halves up,
    // then held between 1 and the wanted count. For 15 cores, 2.7 busy rounds to 3 and leaves 12,
    // while 40 busy still leaves 1.
    const struct {
        int wanted, cores;
        double busy_elsewhere;
        int team;
    } cases[] = {
        {15, 15, 0.0, 15},  {15, 15, 0.49, 15}, {15, 15, 0.5, 14}, {15, 15, 1.0, 14},
        {15, 15, 1.4, 14},  {15, 15, 2.7, 12},  {15, 15, 40, 1},   {15, 15, -0.3, 15},
        {4, 15, 1.0, 4},    {4, 15, 11.5, 3},   {1, 15, 3.0, 1},   {2, 2, 1.0, 1},
        // More threads than cores is the caller's own choice.
        {3, 2, 1.0, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(team_for_load(c.wanted, c.cores, c.busy_elsewhere), c.team)
            << c.wanted << " wanted, " << c.cores << " cores, " << c.busy_elsewhere << " busy elsewhere";
}

// A child process that spins until killed.
class busy_process {
public:
    // Returns only after the child has sent one byte, so it has already run by then. If the pipe
    // or the fork fails, pid_ stays negative and running() is false.
    busy_process()
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            const char started = 1;
            if (write(ready[1], &started, 1) != 1)
                _exit(1);
            // Volatile makes each addition a visible effect, so the endless loop cannot be
            // optimised away.
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        // The parent must drop its own write end before reading. Otherwise a child that died
        // without writing would leave the read waiting forever instead of seeing end of file.
        close(ready[1]);
        char started = 0;
        if (pid_ > 0 && read(ready[0], &started, 1) != 1)
            stop();
        close(ready[0]);
    }
    ~busy_process() { stop(); }
    bool running() const { return pid_ > 0; }

private:
    void stop()
    {
        // The guard matters because kill() with 0 or -1 signals whole groups of processes, not one
        // child.
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        // Marks the child as reaped, so the destructor does nothing after an earlier stop().
        pid_ = -1;
    }
    pid_t pid_ = -1;
};

TEST(LoadFittedTeam, LeavesACoreToABusyProcessAndRestoresTheTeam)
{
    const int cores = omp_get_num_procs();
    if (cores < 2)
        GTEST_SKIP() << "one core: the team has a single thread anyway";
    const thread_count machine(cores);
    {
        // Declared before the team, so the child is already spinning when the team is fitted and
        // outlives it.
        const busy_process other;
        ASSERT_TRUE(other.running());
        const load_fitted_team team;
        EXPECT_LE(omp_get_max_threads(), cores - 1) << "fitted at construction";
        {
            const load_fitted_team nested;
            // Raising the team to all cores shows that the inner destructor leaves the count
            // alone, and gives the later refit something to shrink.
            omp_set_num_threads(cores);
        }
        EXPECT_EQ(omp_get_max_threads(), cores) << "a nested object restores nothing";
        // Waits past the minimum interval between fits, with a margin, while the child goes on
        // using CPU time.
        std::this_thread::sleep_for(min_fit_interval + std::chrono::milliseconds(100));
        refit_team();
        EXPECT_LE(omp_get_max_threads(), cores - 1) << "fitted to the CPU time used meanwhile";
    }
    EXPECT_EQ(omp_get_max_threads(), cores) << "restored on destruction";
    refit_team();
    EXPECT_EQ(omp_get_max_threads(), cores) << "nothing to refit without a live object";
}

// Two threads that each run a decomposition fit the teams of their own
// regions: one's fit neither stops nor undoes the other's.
TEST(LoadFittedTeam, FitsTheTeamOfEachThreadApart)
{
    const int cores = omp_get_num_procs();
    if (cores < 2)
        GTEST_SKIP() << "one core: the team has a single thread anyway";
    const thread_count machine(cores);
    const busy_process other;
    ASSERT_TRUE(other.running());
    const load_fitted_team team;
    const int fitted = omp_get_max_threads();
    int fitted_elsewhere = 0, restored_elsewhere = 0;
    std::thread elsewhere([&] {
        // OpenMP keeps this setting per thread, so the new thread sets a known count for its own
        // object to restore.
        omp_set_num_threads(cores);
        {
            const load_fitted_team own;
            fitted_elsewhere = omp_get_max_threads();
        }
        restored_elsewhere = omp_get_max_threads();
    });
    // The join also makes the two plain ints written by the other thread safe to read.
    elsewhere.join();
    EXPECT_LE(fitted_elsewhere, cores - 1) << "a second thread's object fits its own team";
    EXPECT_EQ(restored_elsewhere, cores);
    EXPECT_EQ(omp_get_max_threads(), fitted) << "the other thread's fit leaves this thread's team alone";
}

} // namespace

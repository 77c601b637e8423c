// proc_readings: the busy ticks and the ready tasks read from the text of
// /proc/stat.
#include "proc_readings.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace parallel_detail;

// A /proc/stat of three CPUs; cpu1 shows the short line of older kernels.
constexpr std::string_view proc_stat_text =
    "cpu  600 6 60 9000 9 3 30 7 5 0\n"
    "cpu0 100 1 10 3000 3 1 10 2 5 0\n"
    "cpu1 200 2 20 3000 3 1\n"
    "cpu2 300 3 30 3000 3 1 20 5 0 0\n"
    "intr 12345 0 0\n"
    "ctxt 999\n"
    "procs_running 4\n"
    "procs_blocked 1\n";

TEST(ProcStat, SumsTheBusyTicksOfTheListedCpusOnly)
{
    // user + nice + system + irq + softirq + steal; idle, iowait and guest
    // (already inside user) are left out.
    EXPECT_EQ(busy_ticks(proc_stat_text, {0}), 100u + 1 + 10 + 1 + 10 + 2);
    EXPECT_EQ(busy_ticks(proc_stat_text, {1}), 200u + 2 + 20 + 1);
    EXPECT_EQ(busy_ticks(proc_stat_text, {0, 2}), 124u + 359);
    EXPECT_EQ(busy_ticks(proc_stat_text, {3}), 0u);
    EXPECT_EQ(busy_ticks(proc_stat_text, {}), 0u);
    EXPECT_EQ(busy_ticks("", {0}), 0u);
}

TEST(ProcStat, ReadsTheRunningTasks)
{
    EXPECT_EQ(running_tasks(proc_stat_text), 4u);
    EXPECT_EQ(running_tasks("cpu0 1 2 3\nprocs_blocked 2\n"), 0u);
}

} // namespace

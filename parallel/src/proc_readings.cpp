// busy_ticks, running_tasks and the readings beside them -- what /proc says
// about the load of the machine and of this process
#include "proc_readings.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#if defined(__linux__)
#include <dirent.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>
#endif

namespace parallel_detail {

namespace {

// The unsigned numbers of text, separated by spaces, up to the first that is
// not one.
std::vector<std::uint64_t> numbers_in(std::string_view text)
{
    std::vector<std::uint64_t> numbers;
    for (;;) {
        const auto start = text.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        text.remove_prefix(start);
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc())
            break;
        numbers.push_back(value);
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    }
    return numbers;
}

// Calls f(line) for every line of text.
template <class F>
void for_each_line(std::string_view text, F f)
{
    while (!text.empty()) {
        const auto end = text.find('\n');
        f(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

} // namespace

std::optional<std::string> read_file(const char* path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

#if defined(__linux__)

std::vector<int> cpus_of_this_process()
{
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cpus.push_back(c);
    return cpus;
}

double own_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Threads of this process in state R (running or ready to run), which
// procs_running counts too.
unsigned own_running_threads()
{
    unsigned running = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/stat";
        const auto stat = read_file(path.c_str());
        if (!stat)
            continue;
        // The state follows the command name, which may itself hold ") ".
        const auto close = stat->rfind(") ");
        if (close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'R')
            ++running;
    }
    closedir(tasks);
    return running;
}

long ticks_per_second() { return sysconf(_SC_CLK_TCK); }

#else

std::vector<int> cpus_of_this_process() { return {}; }
double own_cpu_seconds() { return 0; }
unsigned own_running_threads() { return 0; }
long ticks_per_second() { return 0; }

#endif


std::uint64_t busy_ticks(std::string_view proc_stat, const std::vector<int>& cpus)
{
    std::uint64_t busy = 0;
    for_each_line(proc_stat, [&](std::string_view line) {
        if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9')
            return;
        int cpu = 0;
        const char* digits = line.data() + 3;
        const auto [end, error] = std::from_chars(digits, line.data() + line.size(), cpu);
        if (error != std::errc() || std::find(cpus.begin(), cpus.end(), cpu) == cpus.end())
            return;
        const auto fields = numbers_in(line.substr(static_cast<std::size_t>(end - line.data())));
        // user nice system idle iowait irq softirq steal ...; guest time is
        // already part of user time.
        constexpr std::size_t busy_fields[] = {0, 1, 2, 5, 6, 7};
        for (std::size_t f : busy_fields)
            if (f < fields.size())
                busy += fields[f];
    });
    return busy;
}

unsigned running_tasks(std::string_view proc_stat)
{
    unsigned running = 0;
    constexpr std::string_view key = "procs_running ";
    for_each_line(proc_stat, [&](std::string_view line) {
        if (line.substr(0, key.size()) == key) {
            const auto numbers = numbers_in(line.substr(key.size()));
            if (!numbers.empty())
                running = static_cast<unsigned>(numbers[0]);
        }
    });
    return running;
}

} // namespace parallel_detail

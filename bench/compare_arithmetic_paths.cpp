// compare_arithmetic_paths -- runs the plain and the fast build of a benchmark
// program in alternation and prints the median real time of every benchmark
// for both, with their ratio. Alternating the builds round by round lets a
// change in the machine's load fall on both.
//
//   compare_arithmetic_paths <rounds> <plain program> <fast program> [benchmark flags...]
#include "median.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct timing {
    std::vector<double> plain;
    std::vector<double> fast;
    std::string unit;
};

// Splits one line of Google Benchmark's CSV output; the name is quoted.
std::vector<std::string> csv_fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (const char c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted) {
            fields.push_back(field);
            field.clear();
        } else
            field += c;
    }
    fields.push_back(field);
    return fields;
}

// Appends the real time of every benchmark the program reports; false when it
// cannot be run.
bool run(const std::string& command, std::map<std::string, timing>& timings,
         std::vector<std::string>& order, bool fast)
{
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return false;
    std::string text;
    char buffer[4096];
    while (const std::size_t got = fread(buffer, 1, sizeof buffer, out))
        text.append(buffer, got);
    if (pclose(out) != 0)
        return false;
    std::istringstream lines(text);
    std::string line;
    bool header = true;
    while (std::getline(lines, line)) {
        if (header) { // name,iterations,real_time,cpu_time,time_unit,...
            header = false;
            continue;
        }
        const std::vector<std::string> f = csv_fields(line);
        if (f.size() < 5 || f[2].empty())
            continue;
        if (!timings.count(f[0]))
            order.push_back(f[0]);
        timing& t = timings[f[0]];
        (fast ? t.fast : t.plain).push_back(std::strtod(f[2].c_str(), nullptr));
        t.unit = f[4];
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::cerr << "usage: " << argv[0] << " <rounds> <plain program> <fast program> [benchmark flags...]\n";
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    std::string flags = " --benchmark_format=csv";
    for (int i = 4; i < argc; ++i)
        flags += std::string(" '") + argv[i] + "'";

    std::map<std::string, timing> timings;
    std::vector<std::string> order;
    for (int round = 0; round < rounds; ++round)
        for (const bool fast : {false, true}) {
            const std::string program = argv[fast ? 3 : 2];
            if (!run("'" + program + "'" + flags + " 2>/dev/null", timings, order, fast)) {
                std::cerr << program << " failed\n";
                return 1;
            }
        }

    std::printf("%-44s %12s %12s %6s %10s\n", "benchmark (median real time)", "plain", "fast", "unit",
                "plain/fast");
    for (const std::string& name : order) {
        const timing& t = timings[name];
        const double plain = median(t.plain);
        const double fast = median(t.fast);
        std::printf("%-44s %12.4g %12.4g %6s %10.2f\n", name.c_str(), plain, fast, t.unit.c_str(),
                    fast > 0 ? plain / fast : 0.0);
    }
    return 0;
}

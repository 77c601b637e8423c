// machine_memory_bytes -- physical memory, or the control group's limit below it
#include "machine_memory.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

// sysconf returns -1 for a figure it cannot tell. The count then starts at UINT64_MAX, so that a
// control group limit still decides if there is one.
std::uint64_t machine_memory_bytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    std::uint64_t bytes = pages > 0 && page_size > 0
                              ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
                              : UINT64_MAX;
    // cgroup v2 writes "max" where nothing is limited.
    std::ifstream limit("/sys/fs/cgroup/memory.max");
    std::uint64_t cgroup = 0;
    // On "max" or a file that cannot be opened the extraction fails, and the physical figure
    // stands.
    if (limit >> cgroup && cgroup > 0)
        bytes = std::min(bytes, cgroup);
    return bytes;
}

std::string memory_text(double bytes)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
    int unit = 0;
    // The index stops at 8, the last of the nine names. 1536 becomes 1.5 KiB; plain bytes are
    // shown without a decimal.
    while (bytes >= 1024 && unit < 8) {
        bytes /= 1024;
        ++unit;
    }
    char text[48];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

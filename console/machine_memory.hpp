// How much memory this process can count on.
#pragma once

#include <cstdint>
#include <string>

// The machine's physical memory, or the memory limit of the process's
// control group where one is set below it (/sys/fs/cgroup/memory.max).
std::uint64_t machine_memory_bytes();

// "528 B", "41.3 MiB", "2.1 TiB".
std::string memory_text(double bytes);

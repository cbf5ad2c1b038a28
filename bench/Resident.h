#pragma once
// What the benchmarks' memory figures are read from: the process's resident set (Linux).

#include <fstream>
#include <unistd.h>

inline long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// How much memory this process holds, for tests that check that a large
// texture costs memory only where it is written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace testsupport
{

// Bytes of this process held in memory, from /proc/self/statm; 0 when that
// cannot be read.
inline uint64_t ResidentBytes()
{
    FILE* file = std::fopen("/proc/self/statm", "r");
    unsigned long long total = 0, resident = 0;
    if (file != nullptr)
    {
        if (std::fscanf(file, "%llu %llu", &total, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

} // namespace testsupport

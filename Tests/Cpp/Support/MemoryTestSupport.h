// How much memory and address space this process holds, for tests that check
// that a large texture costs memory only where it is written, and for tests
// that run code under an address-space limit set a given amount above what a
// process already uses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace testsupport
{

// The first two fields of /proc/self/statm in bytes: the address space the
// process has mapped and the part of it held in memory; 0 and 0 when that
// cannot be read.
inline void ReadProcessSizes(uint64_t& mapped, uint64_t& resident)
{
    FILE* file = std::fopen("/proc/self/statm", "r");
    unsigned long long total = 0, held = 0;
    if (file != nullptr)
    {
        if (std::fscanf(file, "%llu %llu", &total, &held) != 2)
            total = held = 0;
        std::fclose(file);
    }
    mapped = total * uint64_t(sysconf(_SC_PAGESIZE));
    resident = held * uint64_t(sysconf(_SC_PAGESIZE));
}

// Bytes of this process held in memory; 0 when that cannot be read.
inline uint64_t ResidentBytes()
{
    uint64_t mapped = 0, resident = 0;
    ReadProcessSizes(mapped, resident);
    return resident;
}

// Bytes of address space this process has mapped, what RLIMIT_AS counts; 0
// when that cannot be read.
inline uint64_t AddressSpaceBytes()
{
    uint64_t mapped = 0, resident = 0;
    ReadProcessSizes(mapped, resident);
    return mapped;
}

} // namespace testsupport

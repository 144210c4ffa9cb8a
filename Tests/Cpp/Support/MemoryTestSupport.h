// How much memory and address space this process holds, for tests that check
// that a large texture costs memory only where it is written, and for tests
// that run code under an address-space limit set a given amount above what a
// process already uses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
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

// Exit codes of a child of RunWithRoomLeft that its body does not give.
constexpr int ChildCouldNotLimit = 125;
constexpr int ChildThrew = 126;

// Forks a child that runs prepare() and then body(), body under an RLIMIT_AS
// `roomBytes` above the address space the child has mapped once prepare() has
// run. body() returns the child's exit code; an exception out of either ends
// the child with ChildThrew, not in the test framework's hands. Returns the
// child's process id, or -1 when there is no child; the caller waits for it.
template <typename Prepare, typename Body>
pid_t StartWithRoomLeft(uint64_t roomBytes, Prepare prepare, Body body)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    try
    {
        prepare();
        const uint64_t used = AddressSpaceBytes();
        const rlimit limit{rlim_t(used + roomBytes), rlim_t(used + roomBytes)};
        if (used == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(ChildCouldNotLimit);
        _exit(body());
    }
    catch (...)
    {
        _exit(ChildThrew);
    }
}

// The wait status of a child, or -1 when there is none.
inline int WaitForChild(pid_t child)
{
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child ? status : -1;
}

// StartWithRoomLeft, waiting for the child: returns its wait status, or -1
// when there is no child.
template <typename Prepare, typename Body>
int RunWithRoomLeft(uint64_t roomBytes, Prepare prepare, Body body)
{
    return WaitForChild(StartWithRoomLeft(roomBytes, prepare, body));
}

// How a child ended, in words: "exited with 3" or "signal 11".
inline std::string DescribeChildStatus(int status)
{
    if (status == -1)
        return "no child";
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "exited with " + std::to_string(WEXITSTATUS(status));
}

} // namespace testsupport
